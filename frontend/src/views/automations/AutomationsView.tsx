// The list of automations with a status line and a menu of actions per row, or three starter ideas.
import {
  ChartNoAxesCombined,
  Clock,
  Coins,
  Ellipsis,
  Pause,
  Pencil,
  Play,
  Trash2,
  Wallet,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { automationConversationId } from "../../automations/automationState";
import { scheduleStatus } from "../../automations/scheduleStatus";
import type { ActionResult, Automation, ScheduleOperation } from "../../client/records";
import { LoadingIndicator } from "../../kit/LoadingIndicator";
import { MenuItem } from "../../kit/MenuItem";
import { PageSurface } from "../../frame/PageSurface";
import { useMenuController } from "../../frame/useMenuController";
import "../views.css";

export const AUTOMATIONS_TEXTS = {
  title: "Automations",
  loading: "Loading automations",
  tryAgain: "Try again",
  updateFailed: "Couldn’t update this automation. Try again.",
  ideas: "Automation ideas",
  ideasHeading: "What should run for you?",
  edit: "Edit",
  pause: "Pause",
  resume: "Resume",
  remove: "Remove schedule",
} as const;

export interface AutomationStarter {
  title: string;
  icon: LucideIcon;
  prompt: string;
}

export const AUTOMATION_STARTERS: readonly AutomationStarter[] = [
  { title: "Market overview", icon: ChartNoAxesCombined, prompt: "Help me schedule a market overview." },
  { title: "Portfolio update", icon: Wallet, prompt: "Help me schedule portfolio updates." },
  { title: "Daily buy", icon: Coins, prompt: "Help me set up a daily buy." },
];

/** A menu opens upwards when less than this lies between its trigger and the bottom of the window. */
export const MENU_ROOM_PX = 140;

export interface AutomationsViewProps {
  automations: Automation[];
  loaded: boolean;
  loadError: string;
  refresh: () => Promise<unknown>;
  open: (id: string) => void;
  start: (prompt: string, title: string) => void;
  manage: (automation: Automation, operation: ScheduleOperation) => Promise<ActionResult>;
  runningChatIds?: ReadonlySet<string>;
}

const NO_IDS: ReadonlySet<string> = new Set();

export function AutomationsView(props: AutomationsViewProps) {
  const { automations, loaded, loadError, refresh, open, start, manage, runningChatIds = NO_IDS } = props;
  const menu = useMenuController();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [upwards, setUpwards] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const { openId, closeMenu } = menu;
  useEffect(() => {
    if (openId !== null && !automations.some((automation) => automation.id === openId)) closeMenu();
  }, [automations, openId, closeMenu]);

  async function operate(automation: Automation, operation: ScheduleOperation) {
    menu.triggerRef.current?.focus();
    menu.closeMenu();
    setBusy(true);
    setError("");
    setStatus("");
    try {
      const result = await manage(automation, operation);
      if (!mounted.current) return;
      setStatus(result.label);
      if (result.error) setError(result.label);
    } catch {
      if (mounted.current) setError(AUTOMATIONS_TEXTS.updateFailed);
    } finally {
      if (mounted.current) setBusy(false);
    }
  }

  let content;
  if (!loaded) {
    content = <LoadingIndicator ariaLabel={AUTOMATIONS_TEXTS.loading} />;
  } else if (loadError) {
    content = (
      <div className="view-load-error">
        <p>{loadError}</p>
        <button type="button" className="button" onClick={() => void refresh().catch(() => {})}>
          {AUTOMATIONS_TEXTS.tryAgain}
        </button>
      </div>
    );
  } else if (automations.length > 0) {
    content = (
      <ul className="automation-list" data-testid="automation-list">
        {automations.map((automation) => {
          const schedule = scheduleStatus(automation);
          const runs = automation.lastStatus === "running" || runningChatIds.has(automationConversationId(automation));
          const menuOpen = menu.openId === automation.id;
          return (
            <li key={automation.id} className="automation-row">
              <button
                type="button"
                className="automation-open"
                aria-label={`Open ${automation.name}`}
                onClick={() => {
                  menu.closeMenu();
                  open(automation.id);
                }}
              >
                <span className="automation-icon" aria-hidden>
                  <Clock size={17} />
                </span>
                <span className="automation-text">
                  <strong>{automation.name}</strong>
                  <span className="automation-status">{schedule.label}</span>
                </span>
              </button>
              <div className="automation-menu-anchor">
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Actions for ${automation.name}`}
                  aria-haspopup="menu"
                  aria-expanded={menuOpen}
                  disabled={busy}
                  onClick={(event) => {
                    const trigger = event.currentTarget;
                    setUpwards(window.innerHeight - trigger.getBoundingClientRect().bottom < MENU_ROOM_PX);
                    menu.toggleMenu(automation.id, trigger);
                  }}
                >
                  <Ellipsis size={17} aria-hidden />
                </button>
                {menuOpen && (
                  <div
                    ref={menu.setMenu}
                    role="menu"
                    aria-label={`Actions for ${automation.name}`}
                    className={upwards ? "view-menu upwards" : "view-menu"}
                  >
                    <MenuItem
                      icon={Pencil}
                      label={AUTOMATIONS_TEXTS.edit}
                      disabled={runs}
                      onSelect={() => void operate(automation, "edit")}
                    />
                    {!schedule.oneTimeFinished &&
                      (automation.enabled ? (
                        <MenuItem
                          icon={Pause}
                          label={AUTOMATIONS_TEXTS.pause}
                          onSelect={() => void operate(automation, "pause")}
                        />
                      ) : (
                        <MenuItem
                          icon={Play}
                          label={AUTOMATIONS_TEXTS.resume}
                          disabled={runs}
                          onSelect={() => void operate(automation, "resume")}
                        />
                      ))}
                    <MenuItem
                      icon={Trash2}
                      label={AUTOMATIONS_TEXTS.remove}
                      danger
                      disabled={runs}
                      onSelect={() => void operate(automation, "remove")}
                    />
                  </div>
                )}
              </div>
            </li>
          );
        })}
      </ul>
    );
  } else {
    content = (
      <section className="automation-starters" aria-label={AUTOMATIONS_TEXTS.ideas}>
        <h2>{AUTOMATIONS_TEXTS.ideasHeading}</h2>
        <div className="automation-starter-grid">
          {AUTOMATION_STARTERS.map(({ title, icon: Icon, prompt }) => (
            <button key={title} type="button" className="automation-starter" onClick={() => start(prompt, title)}>
              <Icon size={22} aria-hidden />
              <strong>{title}</strong>
            </button>
          ))}
        </div>
      </section>
    );
  }

  return (
    <PageSurface title={AUTOMATIONS_TEXTS.title}>
      <div className="view-body" data-testid="automations-view">
        {error && (
          <p className="view-error" role="alert">
            {error}
          </p>
        )}
        <p className="view-status" role="status">
          {status}
        </p>
        {content}
      </div>
    </PageSurface>
  );
}
