import { ArrowUp, Paperclip, Square } from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useId,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type Dispatch,
  type DragEvent,
  type KeyboardEvent,
  type Ref,
  type SetStateAction,
} from "react";
import { ReadinessLine } from "./ReadinessLine";
import { listSkills } from "../bridge/commands";
import type {
  AgentId,
  AttachmentUpload,
  Conversation,
  Effort,
  QueuedMessage,
  RuntimeStatus,
  SkillInfo,
} from "../client/records";
import { isAgentReady } from "../client/runtimes";
import { FileChips } from "./FileChips";
import { checkBatch, prepareBatch } from "./files";
import { composerKeyAction, recallText } from "./keys";
import { limitLabel, messageLimit, refusesInsert, sizeAfterInsert, textBytes } from "./limits";
import { placeholderIndex } from "./placeholder";
import { QueueList } from "./QueueList";
import { ResponseMode } from "./ResponseMode";
import { menuEntries, slashQuery, type ComposerCommand } from "./slash";
import { optionId, SlashMenu } from "./SlashMenu";
import {
  ATTACH_FILES,
  FILE_PICKER_ACCEPT,
  MESSAGE_FIELD_NAME,
  PLACEHOLDER_ROTATION_MS,
  PLACEHOLDERS,
  RUNNING_PLACEHOLDER,
  SEND_FAILED,
  sendRefused,
  SEND_MESSAGE,
  SEND_NOW,
  SEND_NOW_TOOLTIP,
  SEND_TOOLTIP,
  STOP_CURRENT_TASK,
  draftTooLong,
  textTooLong,
} from "./texts";
import { useSlashShortcut } from "./useSlashShortcut";
import "./composer.css";

export type SendMode = "queue" | "interrupt";

/** What the chat view hands to its composer. */
export interface ComposerInput {
  conversation: Conversation;
  setEffort: (effort: Effort) => void;
  draft: string;
  setDraft: Dispatch<SetStateAction<string>>;
  attachments: AttachmentUpload[];
  setAttachments: Dispatch<SetStateAction<AttachmentUpload[]>>;
  /** True once the message is accepted; a text is the application's reason for refusing it. */
  onSend: (prompt: string, attachments?: AttachmentUpload[], mode?: SendMode) => Promise<boolean | string>;
  isRunning: boolean;
  stop: () => void;
  runtimes: RuntimeStatus[];
  onSignIn: (backend: AgentId) => void;
  queued: QueuedMessage[];
  removeQueued: (id: string) => void;
  moveQueued: (id: string, delta: -1 | 1) => void;
}

export type ComposerProps = ComposerInput & { ref?: Ref<ComposerHandle> };

export interface ComposerHandle {
  /** Hands a batch of files (dropped on the chat view) to the composer's checks. */
  addFiles: (files: File[]) => void;
}

export const FIELD_MAX_HEIGHT = 192;

const MENU_KEYS = ["ArrowDown", "ArrowUp", "Enter", "Escape"];

const prefersReducedMotion = () => window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;

function useRotatingPlaceholder(id: string, draft: string, running: boolean) {
  const [index, setIndex] = useState(() => placeholderIndex(id));
  useEffect(() => {
    if (draft !== "" || running) return;
    setIndex(placeholderIndex(id));
    if (prefersReducedMotion()) return;
    const timer = setInterval(() => setIndex((value) => (value + 1) % PLACEHOLDERS.length), PLACEHOLDER_ROTATION_MS);
    return () => clearInterval(timer);
  }, [id, draft, running]);
  return running ? RUNNING_PLACEHOLDER : PLACEHOLDERS[index]!;
}

function useSkills(menuOpen: boolean) {
  const [skills, setSkills] = useState<SkillInfo[]>([]);
  const state = useRef<"none" | "asking" | "loaded">("none");
  useEffect(() => {
    if (!menuOpen || state.current !== "none") return;
    state.current = "asking";
    listSkills().then(
      (list) => {
        state.current = "loaded";
        setSkills(list);
      },
      () => {
        state.current = "none";
      },
    );
  }, [menuOpen]);
  return skills;
}

/** Runs `action` on the next animation frame, replacing one still pending; cancelled when the composer goes. */
function useNextFrame() {
  const frame = useRef<number | undefined>(undefined);
  useEffect(
    () => () => {
      if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    },
    [],
  );
  return useCallback((action: () => void) => {
    if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      frame.current = undefined;
      action();
    });
  }, []);
}

function ComposerView(props: ComposerProps) {
  const { conversation, draft, setDraft, attachments, setAttachments, onSend, isRunning, runtimes } = props;
  const { id, backend } = conversation;
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);
  const sendingRef = useRef(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const composedAt = useRef(false);
  const nextFrame = useNextFrame();
  const focusField = useCallback(() => nextFrame(() => field.current?.focus()), [nextFrame]);
  const menuId = useId();

  const limit = messageLimit(backend);
  const draftBytes = useMemo(() => textBytes(draft), [draft]);
  const overLimit = draftBytes > limit;

  const query = slashQuery(draft);
  const menuOpen = query !== undefined;
  const skills = useSkills(menuOpen);
  const entries = menuOpen ? menuEntries(query, skills) : [];
  const [active, setActive] = useState(0);
  useEffect(() => setActive(0), [query]);

  const placeholder = useRotatingPlaceholder(id, draft, isRunning);

  useEffect(() => {
    focusField();
  }, [focusField]);

  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    element.style.height = "auto";
    const height = element.scrollHeight;
    element.style.height = `${Math.min(height, FIELD_MAX_HEIGHT)}px`;
    element.style.overflowY = height > FIELD_MAX_HEIGHT ? "auto" : "hidden";
  }, [draft]);

  useSlashShortcut(setDraft, focusField);

  // The newest files, for batches whose reads finish after further changes.
  const latestFiles = useRef(attachments);
  latestFiles.current = attachments;
  // The files of batches still being read: a batch that arrives meanwhile is checked with them.
  const readingFiles = useRef<File[]>([]);
  const batchRefusals = useRef(0);

  const addFiles = useCallback(
    (files: File[]) => {
      if (files.length === 0) return;
      const reading = readingFiles.current;
      const prepared = prepareBatch(latestFiles.current, files, undefined, reading);
      readingFiles.current = [...reading, ...files];
      const refusalsBefore = batchRefusals.current;
      const refuse = (error: string) => {
        batchRefusals.current += 1;
        setError(error);
      };
      void prepared.then((result) => {
        readingFiles.current = readingFiles.current.filter((file) => !files.includes(file));
        if ("error" in result) return refuse(result.error);
        // Files held meanwhile by another way count too: the composer never holds more than a message carries.
        const late = checkBatch(latestFiles.current, files);
        if (late) return refuse(late);
        latestFiles.current = [...latestFiles.current, ...result.uploads];
        setAttachments((list) => [...list, ...result.uploads]);
        // A batch refused while this one was read keeps its error shown.
        if (batchRefusals.current === refusalsBefore) setError("");
      });
    },
    [setAttachments],
  );
  useImperativeHandle(props.ref, () => ({ addFiles }), [addFiles]);

  const send = async (mode: SendMode = "queue") => {
    if (sendingRef.current) return;
    const prompt = draft.trim();
    if (prompt === "" && attachments.length === 0) return;
    if (overLimit && textBytes(prompt) > limit) {
      setError(draftTooLong(limitLabel(limit)));
      return;
    }
    const sentDraft = draft;
    const sentFiles = attachments;
    setError("");
    sendingRef.current = true;
    setSending(true);
    let accepted: boolean | string = false;
    try {
      accepted = await onSend(prompt, sentFiles, mode);
    } catch {
      accepted = false;
    }
    if (accepted === true) {
      setDraft((current) => (current === sentDraft ? "" : current));
      setAttachments((list) => list.filter((file) => !sentFiles.includes(file)));
      if (picker.current) picker.current.value = "";
    } else {
      setError(typeof accepted === "string" ? sendRefused(accepted) : SEND_FAILED);
    }
    sendingRef.current = false;
    setSending(false);
    focusField();
  };

  const choose = (entry: ComposerCommand) => {
    setDraft(entry.prompt);
    focusField();
  };

  const removeFile = useCallback(
    (file: AttachmentUpload) => setAttachments((list) => list.filter((item) => item !== file)),
    [setAttachments],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const native = event.nativeEvent;
    const composing = native.isComposing || native.keyCode === 229 || (event.key === "Enter" && composedAt.current);
    const action = composerKeyAction(
      { key: event.key, shiftKey: event.shiftKey, ctrlKey: event.ctrlKey, metaKey: event.metaKey, composing },
      {
        menuEntries: entries.length,
        draft,
        files: attachments.length,
        running: isRunning,
        recall: event.key === "ArrowUp" ? recallText(conversation.messages) : undefined,
      },
    );
    if (action.kind === "none") return;
    event.preventDefault();
    switch (action.kind) {
      case "menu-move":
        setActive((index) => (index + action.step + entries.length) % entries.length);
        break;
      case "menu-choose":
        choose(entries[Math.min(active, entries.length - 1)]!);
        break;
      case "menu-clear":
        setDraft("");
        break;
      case "send":
        void send(action.mode);
        break;
      case "recall": {
        setDraft(action.text);
        nextFrame(() => {
          const element = field.current;
          if (element) element.selectionStart = element.selectionEnd = element.value.length;
        });
        break;
      }
      case "remove-last-file":
        setAttachments((list) => list.slice(0, -1));
        break;
    }
  };

  // The slash menu's list takes focus by Tab (it scrolls); there its keys act as in the draft field.
  const onMenuKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (!MENU_KEYS.includes(event.key)) return;
    onKeyDown(event);
    if (event.key === "Escape") focusField();
  };

  // WebKit may deliver the committing Enter just after compositionend, in the same task.
  const onCompositionEnd = () => {
    composedAt.current = true;
    setTimeout(() => (composedAt.current = false), 0);
  };

  /** Refuses text that would make the draft larger than a message can be, before the field takes it. */
  const refuseText = (inserted: string): boolean => {
    const element = field.current;
    if (!element || inserted === "") return false;
    const after = sizeAfterInsert(element.value, draftBytes, element.selectionStart, element.selectionEnd, inserted);
    if (!refusesInsert(draftBytes, after, limit)) return false;
    setError(textTooLong(limitLabel(limit)));
    return true;
  };
  const refuseTextRef = useRef(refuseText);
  refuseTextRef.current = refuseText;

  // Typing, dropping and the input method's other insertions come through here; a paste is checked once more on
  // its own event, where every engine gives its text.
  useEffect(() => {
    const element = field.current;
    if (!element) return;
    const beforeInput = (event: InputEvent) => {
      if (!event.cancelable || !event.inputType.startsWith("insert")) return;
      const text =
        event.inputType === "insertLineBreak" || event.inputType === "insertParagraph"
          ? "\n"
          : (event.data ?? event.dataTransfer?.getData("text/plain") ?? "");
      if (refuseTextRef.current(text)) event.preventDefault();
    };
    element.addEventListener("beforeinput", beforeInput);
    return () => element.removeEventListener("beforeinput", beforeInput);
  }, []);

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = Array.from(event.clipboardData?.files ?? []);
    if (files.length === 0) {
      if (refuseText(event.clipboardData?.getData("text/plain") ?? "")) event.preventDefault();
      return;
    }
    event.preventDefault();
    addFiles(files);
  };

  const onDrop = (event: DragEvent<HTMLTextAreaElement>) => {
    if (event.dataTransfer.files.length > 0) return;
    if (refuseText(event.dataTransfer.getData("text/plain"))) event.preventDefault();
  };

  const hasContent = draft.trim() !== "" || attachments.length > 0;
  // A draft stored before, or held when the agent changed, can be over the limit: it stays, with the reason it
  // cannot be sent until shortened.
  const shownError = error || (overLimit && textBytes(draft.trim()) > limit ? draftTooLong(limitLabel(limit)) : "");
  const agentReady = isAgentReady(runtimes, backend);
  const showSend = !isRunning || hasContent;
  const activeOption =
    menuOpen && entries.length > 0 ? optionId(menuId, Math.min(active, entries.length - 1)) : undefined;

  return (
    <div className="composer-area">
      <QueueList queued={props.queued} removeQueued={props.removeQueued} moveQueued={props.moveQueued} />
      <div className="composer" data-running={isRunning || undefined} data-testid="composer">
        <FileChips files={attachments} remove={removeFile} />
        {menuOpen && (
          <SlashMenu id={menuId} entries={entries} active={active} choose={choose} onKeyDown={onMenuKeyDown} />
        )}
        <textarea
          ref={field}
          className="composer-field"
          rows={1}
          value={draft}
          placeholder={placeholder}
          aria-label={MESSAGE_FIELD_NAME}
          role={menuOpen ? "combobox" : undefined}
          aria-expanded={menuOpen ? true : undefined}
          aria-autocomplete={menuOpen ? "list" : undefined}
          aria-controls={menuOpen ? menuId : undefined}
          aria-activedescendant={activeOption}
          onChange={(event) => {
            setDraft(event.target.value);
            setError((shown) => (shown === textTooLong(limitLabel(limit)) ? "" : shown));
          }}
          onKeyDown={onKeyDown}
          onCompositionEnd={onCompositionEnd}
          onPaste={onPaste}
          onDrop={onDrop}
          data-testid="composer-field"
        />
        <div className="composer-controls">
          <div className="composer-controls-left">
            <input
              ref={picker}
              type="file"
              multiple
              hidden
              accept={FILE_PICKER_ACCEPT}
              data-testid="file-picker"
              onChange={(event) => {
                addFiles(Array.from(event.target.files ?? []));
                event.target.value = "";
              }}
            />
            <button
              type="button"
              className="icon-button composer-attach"
              aria-label={ATTACH_FILES}
              title={ATTACH_FILES}
              onClick={() => picker.current?.click()}
            >
              <Paperclip size={15} aria-hidden />
            </button>
            <ReadinessLine backend={backend} runtimes={runtimes} onSignIn={props.onSignIn} />
          </div>
          <div className="composer-controls-right">
            <ResponseMode effort={conversation.effort} setEffort={props.setEffort} running={isRunning} />
            {isRunning && (
              <button
                type="button"
                className="composer-stop"
                aria-label={STOP_CURRENT_TASK}
                title={STOP_CURRENT_TASK}
                onClick={props.stop}
              >
                <Square size={12} fill="currentColor" aria-hidden />
              </button>
            )}
            {showSend && (
              <button
                type="button"
                className="composer-send"
                aria-label={isRunning ? SEND_NOW : SEND_MESSAGE}
                title={isRunning ? SEND_NOW_TOOLTIP : SEND_TOOLTIP}
                disabled={!hasContent || !agentReady || sending}
                onClick={() => void send(isRunning ? "interrupt" : "queue")}
              >
                <ArrowUp size={16} aria-hidden />
              </button>
            )}
          </div>
        </div>
        {shownError && (
          <p className="composer-error" role="alert">
            {shownError}
          </p>
        )}
      </div>
    </div>
  );
}

/** Whether the composer would show the same: a streamed answer replaces the conversation's messages every frame,
 * while the composer reads from them only the prompt the up arrow recalls. */
function sameInput(a: ComposerProps, b: ComposerProps): boolean {
  const keys = Object.keys(b) as (keyof ComposerProps)[];
  if (keys.length !== Object.keys(a).length) return false;
  for (const key of keys) if (key !== "conversation" && a[key] !== b[key]) return false;
  const before = a.conversation;
  const after = b.conversation;
  return (
    before === after ||
    (before.id === after.id &&
      before.backend === after.backend &&
      before.effort === after.effort &&
      recallText(before.messages) === recallText(after.messages))
  );
}

export const Composer = memo(ComposerView, sameInput);
