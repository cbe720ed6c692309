import { ChevronDown } from "lucide-react";
import { Fragment, useEffect, useRef, useState, type FormEvent, type MouseEvent, type ReactNode } from "react";
import { openExternalUrl } from "../bridge/commands";
import { loadDocument, saveDocument } from "../bridge/documents";
import { BootScreen } from "./BootScreen";
import { buildConsent, isValidConsent } from "./consent";
import { NOTICE } from "../client/legalNotice";
import { ProductMark } from "../kit/ProductMark";
import { Spinner } from "../kit/Spinner";
import { startWindowDrag } from "../kit/windowDrag";

export const CONSENT_LOAD_FAILED = "Your acknowledgements couldn’t be loaded. Please review them again.";
export const CONSENT_SAVE_FAILED = "Your acknowledgements couldn’t be saved. Try again.";
export const DOCUMENT_OPEN_FAILED = "The document couldn’t be opened. Try again.";

export interface LegalGateDeps {
  load(): Promise<unknown>;
  save(value: unknown): Promise<void>;
  openUrl(url: string): Promise<void>;
  now(): Date;
}

let earlyLoad: Promise<unknown> | null = null;

/** Starts reading the stored consent before the first render; the gate takes over this read. */
export function preloadConsent(): void {
  earlyLoad ??= loadDocument<unknown>("legal-consent", null);
  earlyLoad.catch(() => {});
}

const defaultDeps: LegalGateDeps = {
  load: () => {
    const early = earlyLoad;
    earlyLoad = null;
    return early ?? loadDocument<unknown>("legal-consent", null);
  },
  save: (value) => saveDocument("legal-consent", value),
  openUrl: openExternalUrl,
  now: () => new Date(),
};

type GateState = "loading" | "required" | "accepted";

export function LegalGate({ children, deps = defaultDeps }: { children: ReactNode; deps?: LegalGateDeps }) {
  const [state, setState] = useState<GateState>("loading");
  const [message, setMessage] = useState("");

  useEffect(() => {
    let live = true;
    deps.load().then(
      (value) => live && setState(isValidConsent(value) ? "accepted" : "required"),
      () => {
        if (!live) return;
        setMessage(CONSENT_LOAD_FAILED);
        setState("required");
      },
    );
    return () => {
      live = false;
    };
  }, [deps]);

  if (state === "loading") return <BootScreen />;
  if (state === "accepted") return <>{children}</>;
  return <ConsentForm deps={deps} message={message} setMessage={setMessage} onAccepted={() => setState("accepted")} />;
}

interface ConsentFormProps {
  deps: LegalGateDeps;
  message: string;
  setMessage(message: string): void;
  onAccepted(): void;
}

function ConsentForm({ deps, message, setMessage, onAccepted }: ConsentFormProps) {
  const [checked, setChecked] = useState<Record<string, boolean>>({});
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const headingRef = useRef<HTMLHeadingElement>(null);
  const allChecked = NOTICE.acknowledgements.every(({ id }) => checked[id]);

  useEffect(() => headingRef.current?.focus(), []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!allChecked || savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setMessage("");
    try {
      await deps.save(buildConsent(checked, deps.now()));
      onAccepted();
    } catch {
      setMessage(CONSENT_SAVE_FAILED);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const openLink = (url: string) => (event: MouseEvent) => {
    // The link sits inside the checkbox's label: neither toggle the box nor navigate the page.
    event.preventDefault();
    event.stopPropagation();
    deps.openUrl(url).catch(() => setMessage(DOCUMENT_OPEN_FAILED));
  };

  return (
    <div className="gate-screen legal-screen" data-testid="legal-gate">
      <div className="window-strip" onMouseDown={startWindowDrag} />
      <form className="gate-card legal-card" onSubmit={submit} noValidate>
        <div className="legal-brand">
          <ProductMark size={26} />
          <span className="brand-word">Brisal</span>
        </div>
        <h1 className="legal-heading" tabIndex={-1} ref={headingRef}>
          {NOTICE.heading}
        </h1>
        <ul className="legal-list">
          {NOTICE.acknowledgements.map(({ id, title, body }) => {
            const inputId = `legal-${id}`;
            const titleId = `${inputId}-title`;
            const checkbox = (
              <input
                id={inputId}
                type="checkbox"
                required
                disabled={saving}
                checked={!!checked[id]}
                onChange={(event) => setChecked((previous) => ({ ...previous, [id]: event.target.checked }))}
                {...(body ? { "aria-labelledby": titleId } : {})}
              />
            );
            return (
              <li key={id} className="legal-row">
                {checkbox}
                {body ? (
                  <details className="legal-details">
                    <summary>
                      <span id={titleId}>{title}</span>
                      <ChevronDown className="legal-chevron" size={15} aria-hidden="true" />
                    </summary>
                    <p>{body}</p>
                  </details>
                ) : (
                  <label htmlFor={inputId} className="legal-label">
                    {withLinks(title, openLink)}
                  </label>
                )}
              </li>
            );
          })}
        </ul>
        {message && (
          <p className="form-error" role="alert">
            {message}
          </p>
        )}
        <button type="submit" className="button primary wide" disabled={saving || !allChecked}>
          {saving ? (
            <>
              <Spinner /> Saving
            </>
          ) : (
            "Continue"
          )}
        </button>
      </form>
    </div>
  );
}

/** The title with every link label turned into a link that opens the document outside the window. */
function withLinks(title: string, open: (url: string) => (event: MouseEvent) => void): ReactNode[] {
  const labels = NOTICE.links.map((link) => link.label.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  return title.split(new RegExp(`(${labels.join("|")})`)).map((part, index) => {
    const link = NOTICE.links.find((item) => item.label === part);
    return link ? (
      <a key={index} href={link.url} onClick={open(link.url)}>
        {part}
      </a>
    ) : (
      <Fragment key={index}>{part}</Fragment>
    );
  });
}
