// The classes of the push button of every view, for the component and for the few plain buttons
// drawn in every ledger row, where the component's spread of attributes costs each redraw.
export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger" | "subtle";
export type ButtonSize = "sm" | "md" | "lg" | "icon" | "icon-sm";

const VARIANTS: Record<ButtonVariant, string> = {
  // Hovered, it darkens: a lighter shade would lose the text's contrast.
  primary: "bg-accent-strong text-accent-foreground hover:brightness-95",
  secondary: "bg-surface text-foreground border border-border shadow-soft hover:bg-surface-2",
  ghost: "bg-transparent text-foreground hover:bg-muted",
  // In the dark the danger colour is light, so its text is dark, as on the primary button.
  danger: "bg-danger text-danger-foreground hover:opacity-90",
  subtle: "bg-accent-soft text-accent hover:opacity-90",
};
const SIZES: Record<ButtonSize, string> = {
  sm: "h-7 px-2.5 text-xs gap-1.5",
  md: "h-9 px-3.5 text-sm gap-2",
  lg: "h-11 px-5 text-base gap-2",
  icon: "h-9 w-9",
  "icon-sm": "h-7 w-7",
};

export function buttonClass(variant: ButtonVariant, size: ButtonSize, extra = ""): string {
  return `inline-flex shrink-0 items-center justify-center rounded-lg font-medium whitespace-nowrap transition-[background-color,transform,opacity] outline-none select-none focus-visible:ring-2 focus-visible:ring-ring active:scale-[0.97] disabled:pointer-events-none disabled:opacity-50 ${VARIANTS[variant]} ${SIZES[size]} ${extra}`;
}
