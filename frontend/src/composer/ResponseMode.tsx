import { Brain, ChevronUp, Gauge, Zap, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { Effort } from "../client/records";
import { RESPONSE_MODE, RESPONSE_MODE_PREFIX, RESPONSE_MODE_SUFFIX } from "./texts";

export interface EffortOption {
  effort: Effort;
  label: string;
  icon: LucideIcon;
}

export const EFFORT_OPTIONS: readonly EffortOption[] = [
  { effort: "low", label: "Faster", icon: Zap },
  { effort: "medium", label: "Balanced", icon: Gauge },
  { effort: "high", label: "Smarter", icon: Brain },
];

/** The index of the conversation's response mode; Balanced when it has none or an unknown one. */
export function effortIndex(effort: unknown): number {
  const index = EFFORT_OPTIONS.findIndex((option) => option.effort === effort);
  return index < 0 ? 1 : index;
}

const SLIDER_KEYS: Record<string, (index: number) => number> = {
  Home: () => 0,
  End: () => 2,
  ArrowLeft: (index) => Math.max(0, index - 1),
  ArrowDown: (index) => Math.max(0, index - 1),
  ArrowRight: (index) => Math.min(2, index + 1),
  ArrowUp: (index) => Math.min(2, index + 1),
};

export interface ResponseModeProps {
  effort: unknown;
  setEffort: (effort: Effort) => void;
  running: boolean;
}

export function ResponseMode({ effort, setEffort, running }: ResponseModeProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const index = effortIndex(effort);
  const current = EFFORT_OPTIONS[index]!;

  // A turn starting or ending closes the popover.
  useEffect(() => setOpen(false), [running]);

  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", outside, true);
    return () => document.removeEventListener("pointerdown", outside, true);
  }, [open]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      setOpen(false);
      requestAnimationFrame(() => trigger.current?.focus());
      return;
    }
    const step = SLIDER_KEYS[event.key];
    if (step && event.target instanceof HTMLInputElement) {
      event.preventDefault();
      setEffort(EFFORT_OPTIONS[step(index)]!.effort);
    }
  };

  const Icon = current.icon;
  return (
    <div className="response-mode" ref={root} onKeyDown={onKeyDown}>
      <button
        ref={trigger}
        type="button"
        className="response-mode-trigger"
        aria-label={RESPONSE_MODE_PREFIX + current.label}
        aria-expanded={open}
        title={current.label + RESPONSE_MODE_SUFFIX}
        disabled={running}
        onClick={() => setOpen((value) => !value)}
      >
        <Icon size={14} strokeWidth={1.8} aria-hidden />
        <ChevronUp size={11} aria-hidden />
      </button>
      {open && (
        <div className="response-mode-popover" role="group" aria-label={RESPONSE_MODE} data-testid="response-mode">
          <div className="response-mode-track" style={{ ["--fill" as string]: `${index * 50}%` }}>
            <input
              type="range"
              min={0}
              max={2}
              step={1}
              value={index}
              aria-label={RESPONSE_MODE}
              aria-valuetext={current.label}
              onChange={(event) => setEffort(EFFORT_OPTIONS[Number(event.target.value)]!.effort)}
            />
            <span className="response-mode-dots" aria-hidden>
              <span />
              <span />
              <span />
            </span>
          </div>
          <div className="response-mode-icons" aria-hidden>
            {EFFORT_OPTIONS.map(({ effort: value, label, icon: OptionIcon }, optionIndex) => (
              <span key={value} title={label} data-selected={optionIndex === index || undefined}>
                <OptionIcon size={13} />
              </span>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
