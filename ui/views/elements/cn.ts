import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins class names; of two conflicting utilities the later one wins, so a caller's class beats the element's own. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
