// The owner password row of a protected PDF, which the PDF screens provide.
import type { Component } from "svelte";

export const ownerPasswordSlot: { component: Component<{ recordId: string }> | null } = { component: null };
