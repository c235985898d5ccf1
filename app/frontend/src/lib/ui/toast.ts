// Toasts of the page: kind, title, optional description, duration, action and cancel buttons. Every
// toast is also noted in `shownToasts`, which the page tests read (the kit keeps no such list).
import { toast } from "svelte-sonner";

export type ToastKind = "plain" | "success" | "error" | "warning" | "info";

export interface ToastButton {
  label: string;
  onClick: () => void;
}

export interface ToastRequest {
  kind: ToastKind;
  title: string;
  description?: string;
  // Milliseconds, "infinite" until closed, or the kit's default when absent.
  duration?: number | "infinite";
  action?: ToastButton;
  cancel?: ToastButton;
}

export const shownToasts: ToastRequest[] = [];

export function showToast(request: ToastRequest): string | number {
  shownToasts.push(request);
  const options = {
    description: request.description,
    duration: request.duration === "infinite" ? Number.POSITIVE_INFINITY : request.duration,
    action: request.action && { label: request.action.label, onClick: () => request.action?.onClick() },
    cancel: request.cancel && { label: request.cancel.label, onClick: () => request.cancel?.onClick() },
  };
  switch (request.kind) {
    case "success":
      return toast.success(request.title, options);
    case "error":
      return toast.error(request.title, options);
    case "warning":
      return toast.warning(request.title, options);
    case "info":
      return toast.info(request.title, options);
    default:
      return toast(request.title, options);
  }
}
