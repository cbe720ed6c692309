import { ArrowUpRight } from "lucide-react";
import { memo } from "react";
import { ProductMark } from "../kit/ProductMark";
import { pickSuggestions } from "./suggestions";
import { WELCOME_LINE_1, WELCOME_LINE_2 } from "./texts";

export interface WelcomeProps {
  conversationId: string;
  disabled: boolean;
  onPick: (prompt: string) => void;
}

const TONES = ["green", "violet", "amber", "blue"] as const;

export const Welcome = memo(function Welcome({ conversationId, disabled, onPick }: WelcomeProps) {
  const cards = pickSuggestions(conversationId);
  return (
    <div className="welcome" data-testid="welcome">
      <ProductMark size={44} className="welcome-mark" />
      <h2 className="welcome-heading">
        {WELCOME_LINE_1}
        <br />
        {WELCOME_LINE_2}
      </h2>
      <div className="suggestions">
        {cards.map(({ id, title, detail, prompt, icon: Icon }, index) => (
          <button
            key={id}
            type="button"
            className="suggestion"
            data-tone={TONES[index]}
            data-testid={`suggestion-${id}`}
            disabled={disabled}
            onClick={() => onPick(prompt)}
          >
            <span className="suggestion-icon" aria-hidden>
              <Icon size={17} />
            </span>
            <span className="suggestion-text">
              <strong>{title}</strong>
              <span className="suggestion-detail">{detail}</span>
            </span>
            <ArrowUpRight size={14} aria-hidden className="suggestion-arrow" />
          </button>
        ))}
      </div>
    </div>
  );
});
