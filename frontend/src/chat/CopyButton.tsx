import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { COPIED, COPY, COPY_FAILED, COPY_RESET_MS } from "./texts";

type CopyState = "idle" | "copied" | "failed";

export interface CopyButtonProps {
  text: string;
  writeText?: (text: string) => Promise<void>;
  resetMs?: number;
  /** The accessible name, when "Copy" alone would not say what is copied. */
  label?: string;
}

const clipboardWrite = (text: string) => navigator.clipboard.writeText(text);

export function CopyButton({ text, writeText = clipboardWrite, resetMs = COPY_RESET_MS, label }: CopyButtonProps) {
  const [state, setState] = useState<CopyState>("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  const press = () => {
    clearTimeout(timer.current);
    const settle = (next: CopyState) => {
      if (!mounted.current) return;
      setState(next);
      timer.current = setTimeout(() => setState("idle"), resetMs);
    };
    let write: Promise<void>;
    try {
      write = writeText(text);
    } catch (error) {
      write = Promise.reject(error);
    }
    write.then(
      () => settle("copied"),
      () => settle("failed"),
    );
  };

  const Icon = state === "copied" ? Check : Copy;
  return (
    <button
      type="button"
      className="copy-button"
      data-state={state}
      onClick={press}
      data-testid="copy-button"
      aria-label={label}
    >
      <Icon size={12} aria-hidden />
      <span aria-live="polite">{state === "copied" ? COPIED : state === "failed" ? COPY_FAILED : COPY}</span>
    </button>
  );
}
