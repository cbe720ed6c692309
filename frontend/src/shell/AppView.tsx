// What the window shows once past the legal gate: the boot screen, the onboarding, or the shell.
import { lazy, Suspense, useMemo, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { ChatView } from "../chat/ChatView";
import type { Conversation, RuntimeStatus } from "../client/records";
import { useAppState, useController } from "../controller/context";
import { activeConversation, automationOf, queuedFor, visibleNativeSessions, type ViewId } from "../store/state";
import type { PaletteConversation } from "../palette/CommandPalette";
import { memoSearchText } from "../palette/paletteItems";
import { Sidebar } from "../sidebar/Sidebar";
import { sidebarConversations } from "../sidebar/sidebarEntries";
import { editedAutomation } from "../automations/automationState";
import { useActionHandler } from "../chat/actionHandler";
import type { CredentialType, SkillInfo } from "../client/records";
import type { SharedSignIn } from "../views/types";
import { SETTINGS_HELP_PROMPT } from "../navigation/conversationList";
import { UpdateBanner } from "../updates/UpdateBanner";
import { createUpdater, useUpdater, type Updater } from "../updates/Updater";
import { BootScreen } from "./BootScreen";
import { SaveNotice } from "./SaveNotice";

// What the first screen does not show loads on demand: the views other than the chat, the onboarding and every
// dialog, each from its own chunk the first time it is needed.
const ActivityView = lazy(() => import("../views/activity/ActivityView").then((m) => ({ default: m.ActivityView })));
const AutomationsView = lazy(() =>
  import("../views/automations/AutomationsView").then((m) => ({ default: m.AutomationsView })),
);
const CredentialsView = lazy(() =>
  import("../views/credentials/CredentialsView").then((m) => ({ default: m.CredentialsView })),
);
const PluginsView = lazy(() => import("../views/plugins/PluginsView").then((m) => ({ default: m.PluginsView })));
const SettingsView = lazy(() => import("../views/settings/SettingsView").then((m) => ({ default: m.SettingsView })));
const SkillsView = lazy(() => import("../views/skills/SkillsView").then((m) => ({ default: m.SkillsView })));
const OnboardingView = lazy(() => import("./OnboardingView").then((m) => ({ default: m.OnboardingView })));
const SignInDialog = lazy(() => import("./SignInDialog").then((m) => ({ default: m.SignInDialog })));
const SigningKeyDialog = lazy(() =>
  import("../views/settings/SigningKeyDialog").then((m) => ({ default: m.SigningKeyDialog })),
);
const CommandPalette = lazy(() => import("../palette/CommandPalette").then((m) => ({ default: m.CommandPalette })));
const ScheduleEditor = lazy(() =>
  import("../views/automations/ScheduleEditor").then((m) => ({ default: m.ScheduleEditor })),
);
const RenameDialog = lazy(() => import("../dialogs/RenameDialog").then((m) => ({ default: m.RenameDialog })));
const RemoveConversationDialog = lazy(() =>
  import("../dialogs/RemoveConversationDialog").then((m) => ({ default: m.RemoveConversationDialog })),
);

/** True from the first render in which `value` is true on: a dialog's chunk loads when it first opens. */
function useOnceTrue(value: boolean): boolean {
  const [seen, setSeen] = useState(value);
  if (value && !seen) setSeen(true);
  return seen || value;
}

export function AppView() {
  // The updater lives as long as the controller, whatever the screen; a restart writes what is unsaved first.
  const { flushSavers } = useController();
  const updater = useUpdater(() => createUpdater({ save: flushSavers }));
  const screen = useAppState((state) =>
    state.booting || !state.documentsLoaded ? "boot" : state.onboarding ? "onboarding" : "shell",
  );
  const updateChatNotifications = useActionHandlerFor();
  if (screen === "boot") return <BootScreen />;
  if (screen === "onboarding") {
    return (
      <>
        <OnboardingArea />
        <SignInArea />
      </>
    );
  }
  return (
    <div className="app-shell" data-testid="app-shell">
      <SidebarArea />
      <main className="app-view">
        <SaveNotice />
        <div className="app-view-body">
          <ViewArea updater={updater} updateChatNotifications={updateChatNotifications} />
        </div>
      </main>
      <ScheduleEditorArea />
      <PaletteArea />
      <ConversationDialogs />
      <SignInArea />
      <SigningKeyArea />
      <UpdateBanner updater={updater} />
    </div>
  );
}

function SigningKeyArea() {
  const controller = useController();
  const request = useAppState((state) => state.signingKeyRequest);
  // Requests made before the shell showed open nothing.
  const [since] = useState(request.id);
  const opened = useOnceTrue(request.id > since);
  const refresh = useMemo(() => () => controller.probe.refresh(true), [controller]);
  if (!opened) return null;
  return (
    <Suspense fallback={null}>
      <SigningKeyDialog request={request} since={since} refresh={refresh} record={controller.recordActivity} />
    </Suspense>
  );
}

/** Installs the one action-link handler; gives back the notification setter that asks for permission. */
function useActionHandlerFor() {
  const controller = useController();
  const runtimes = useAppState((state) => state.runtimes);
  const callbacks = useMemo(
    () => ({
      openView: (view: string) => controller.setView(view as ViewId),
      openSigningSetup: () => controller.openSigningKeyDialog(true),
      openProviderSignIn: controller.openSignIn,
      setChatNotifications: controller.setChatNotifications,
      record: controller.recordActivity,
      openSchedule: (draft: Parameters<typeof controller.openSchedule>[0]) => void controller.openSchedule(draft),
      manageSchedule: controller.manageSchedule,
    }),
    [controller],
  );
  return useActionHandler({ ...callbacks, runtimes });
}

function OnboardingArea() {
  const controller = useController();
  const runtimes = useAppState((state) => state.runtimes);
  return (
    <Suspense fallback={<BootScreen />}>
      <OnboardingView
        runtimes={runtimes}
        refresh={() => controller.probe.refresh(true)}
        recordActivity={controller.recordActivity}
        openSignIn={controller.openSignIn}
        complete={controller.completeOnboarding}
      />
    </Suspense>
  );
}

function SignInArea() {
  const controller = useController();
  const backend = useAppState((state) => state.signInBackend);
  if (!useOnceTrue(backend !== null)) return null;
  return (
    <Suspense fallback={null}>
      <SignInDialog
        backend={backend ?? "claude"}
        open={backend !== null}
        closeSignIn={controller.closeSignIn}
        afterSignIn={controller.afterSignIn}
      />
    </Suspense>
  );
}

function SidebarArea() {
  const controller = useController();
  const shown = useMemo(sidebarConversations, []);
  const { view, conversations, runtimes, activeId, running } = useAppState(
    useShallow((state) => ({
      view: state.view,
      conversations: shown(state.conversations),
      runtimes: state.runtimes,
      activeId: activeConversation(state)?.id ?? "",
      running: state.running,
    })),
  );
  const nativeSessions = useAppState(useShallow(visibleNativeSessions));
  const runningIds = useMemo(() => new Set(Object.keys(running)), [running]);
  return (
    <Sidebar
      view={view}
      setView={controller.setView}
      conversations={conversations}
      nativeSessions={nativeSessions}
      runningIds={runningIds}
      activeId={activeId}
      openConversation={controller.openConversation}
      beginRename={controller.beginRename}
      askRemoveConversation={controller.askRemoveConversation}
      openNativeSession={controller.openNativeSession}
      createConversation={controller.createConversation}
      runtimes={runtimes}
    />
  );
}

interface ViewAreaProps {
  updater: Updater;
  updateChatNotifications: (enabled: boolean) => Promise<unknown>;
}

function ViewArea({ updater, updateChatNotifications }: ViewAreaProps) {
  const controller = useController();
  const view = useAppState((state) => state.view);
  const refresh = useMemo(() => () => controller.probe.refresh(true), [controller]);
  if (view === "chat") return <ChatArea />;
  return <Suspense fallback={null}>{otherView(view, controller, refresh, updater, updateChatNotifications)}</Suspense>;
}

function otherView(
  view: ViewId,
  controller: ControllerOf,
  refresh: () => Promise<RuntimeStatus[]>,
  updater: Updater,
  updateChatNotifications: ViewAreaProps["updateChatNotifications"],
) {
  switch (view) {
    case "wallets":
      return <CredentialsArea />;
    case "plugins":
      return (
        <PluginsView
          onUse={(prompt, name) => controller.startWithPrompt(prompt, "Started Brisal capability", name, name)}
        />
      );
    case "skills":
      return <SkillsView onTry={(skill) => trySkill(controller, skill)} record={controller.recordActivity} />;
    case "automations":
      return <AutomationsArea />;
    case "activity":
      return <ActivityArea />;
    default:
      return <SettingsArea updater={updater} refresh={refresh} updateChatNotifications={updateChatNotifications} />;
  }
}

type ControllerOf = ReturnType<typeof useController>;

function trySkill(controller: ControllerOf, skill: SkillInfo) {
  controller.startWithPrompt(
    `Read the installed skill at ${skill.path} and follow it for this conversation. Start by asking for any inputs the skill requires.`,
    "Started skill in chat",
    skill.name,
    skill.name,
  );
}

/** The controller's product sign-in with whether an attempt runs, from the store. */
function useSharedSignIn(): SharedSignIn {
  const controller = useController();
  const running = useAppState((state) => state.brisalSignIn !== null);
  return useMemo(() => ({ ...controller.brisalSignIn, running }), [controller, running]);
}

function CredentialsArea() {
  const controller = useController();
  const brisal = useAppState((state) => state.runtimes.find((runtime) => runtime.id === "brisal") ?? null);
  const brisalSignIn = useSharedSignIn();
  return (
    <CredentialsView
      brisal={brisal}
      record={controller.recordActivity}
      brisalSignIn={brisalSignIn}
      onUseCredential={(name: string, kind: CredentialType | string) =>
        controller.startWithPrompt(
          `Use my Brisal ${kind} named "${name}" for this conversation. Ask what I want to do with it before taking any action.`,
          "Started credential in chat",
          name,
          name,
        )
      }
      onWalletAccessChanged={() => controller.openSigningKeyDialog(false)}
    />
  );
}

function AutomationsArea() {
  const controller = useController();
  const { automations, loaded, loadError, running } = useAppState(
    useShallow((state) => ({
      automations: state.automations,
      loaded: state.automationsLoaded,
      loadError: state.automationsError,
      running: state.running,
    })),
  );
  const runningChatIds = useMemo(() => new Set(Object.keys(running)), [running]);
  return (
    <AutomationsView
      automations={automations}
      loaded={loaded}
      loadError={loadError}
      refresh={controller.loadAutomations}
      open={(id) => {
        const automation = controller.store.getState().automations.find((item) => item.id === id);
        controller.openConversation(automation?.conversationId || id);
      }}
      start={(prompt, name) => controller.startWithPrompt(prompt, "Started schedule setup", name, name)}
      manage={(automation, operation) =>
        controller.manageSchedule(
          operation,
          { conversationId: automation.conversationId || automation.id, scheduleId: automation.id },
          "list",
        )
      }
      runningChatIds={runningChatIds}
    />
  );
}

function ActivityArea() {
  return <ActivityView activity={useAppState((state) => state.activity)} />;
}

function SettingsArea({
  updater,
  refresh,
  updateChatNotifications,
}: ViewAreaProps & { refresh: () => Promise<RuntimeStatus[]> }) {
  const controller = useController();
  const { checking, failed, runtimes, chatNotifications } = useAppState(
    useShallow((state) => ({
      checking: state.probeChecking,
      failed: state.probeFailed,
      runtimes: state.runtimes,
      chatNotifications: state.chatNotifications,
    })),
  );
  const brisalSignIn = useSharedSignIn();
  return (
    <SettingsView
      signOutBrisal={controller.signOutBrisal}
      updater={updater}
      openAutomations={() => controller.setView("automations")}
      checking={checking}
      failed={failed}
      refresh={refresh}
      runtimes={runtimes}
      record={controller.recordActivity}
      openSignIn={controller.openSignIn}
      brisalSignIn={brisalSignIn}
      help={() =>
        controller.startWithPrompt(
          SETTINGS_HELP_PROMPT,
          "Started settings help",
          "Chat-first settings setup",
          "Settings help",
        )
      }
      chatNotifications={chatNotifications}
      updateChatNotifications={async (enabled) => void (await updateChatNotifications(enabled))}
      onSignedOut={controller.brisalSignedOut}
    />
  );
}

function ScheduleEditorArea() {
  const controller = useController();
  const { editor, focus, automation, running } = useAppState(
    useShallow((state) => {
      const edited = editedAutomation(state.automations, state.scheduleEditor);
      return {
        editor: state.scheduleEditor,
        focus: state.editorFocus,
        automation: edited,
        running:
          !!state.scheduleEditor &&
          (state.running[state.scheduleEditor.conversationId] !== undefined || edited?.lastStatus === "running"),
      };
    }),
  );
  if (!editor) return null;
  const actions = controller.automation();
  return (
    <Suspense fallback={null}>
      <ScheduleEditor
        key={editor.conversationId}
        initial={editor.draft}
        automation={automation}
        running={running}
        close={controller.closeSchedule}
        save={(draft) => controller.saveSchedule(draft)}
        toggle={() => actions.toggleSchedule?.() ?? Promise.resolve()}
        remove={() => actions.removeEditedSchedule?.() ?? Promise.resolve()}
        restoreRef={focus}
      />
    </Suspense>
  );
}

function ConversationDialogs() {
  const controller = useController();
  const state = useAppState(
    useShallow((s) => {
      const target = s.removalTarget ? s.conversations.find((item) => item.id === s.removalTarget) : undefined;
      return {
        renameOpen: s.renameTarget !== null,
        renameText: s.renameText,
        renameFocus: s.renameFocus,
        removalOpen: s.removalTarget !== null,
        removalTitle: target?.title ?? "Conversation",
        removalBlocked:
          !!s.removalTarget &&
          (s.running[s.removalTarget] !== undefined || s.queue.some((m) => m.conversationId === s.removalTarget)),
        removalScheduled: !!s.removalTarget && automationOf(s, s.removalTarget) !== null,
        removalError: s.removalError,
        removalFocus: s.removalFocus,
      };
    }),
  );
  const renameShown = useOnceTrue(state.renameOpen);
  const removalShown = useOnceTrue(state.removalOpen);
  return (
    <>
      {renameShown && (
        <Suspense fallback={null}>
          <RenameDialog
            open={state.renameOpen}
            value={state.renameText}
            onChange={controller.setRenameText}
            cancelRename={controller.cancelRename}
            saveRename={controller.saveRename}
            returnFocus={state.renameFocus}
          />
        </Suspense>
      )}
      {removalShown && (
        <Suspense fallback={null}>
          <RemoveConversationDialog
            open={state.removalOpen}
            title={state.removalTitle}
            blocked={state.removalBlocked}
            scheduled={state.removalScheduled}
            error={state.removalError}
            closeRemoveConversation={controller.closeRemoveConversation}
            confirmRemoveConversation={() => void controller.confirmRemoveConversation()}
            returnFocus={state.removalFocus}
          />
        </Suspense>
      )}
    </>
  );
}

function ChatArea() {
  const controller = useController();
  const conversation = useAppState(activeConversation);
  const id = conversation?.id ?? "";
  const { schedule, draft, attachments, isRunning, runtimes } = useAppState(
    useShallow((state) => ({
      schedule: automationOf(state, id),
      draft: state.drafts[id] ?? "",
      attachments: state.composerFiles[id] ?? NO_FILES,
      isRunning: state.running[id] !== undefined,
      runtimes: state.runtimes,
    })),
  );
  const queued = useAppState(useShallow((state) => queuedFor(state, id)));
  const actions = useMemo(
    () => ({
      openSchedule: () => void controller.openSchedule(),
      setEffort: (effort: NonNullable<Conversation["effort"]>) => controller.setEffort(id, effort),
      setDraft: (update: string | ((previous: string) => string)) => controller.setDraft(id, update),
      setAttachments: (update: Parameters<typeof controller.setComposerFiles>[1]) =>
        controller.setComposerFiles(id, update),
      stop: () => void controller.stopActiveTurn(),
      removeQueued: (queuedId: string) => void controller.removeQueuedMessage(queuedId),
    }),
    [controller, id],
  );
  if (!conversation) return null;
  return (
    <ChatView
      key={id}
      conversation={conversation}
      schedule={schedule}
      openSchedule={actions.openSchedule}
      setEffort={actions.setEffort}
      draft={draft}
      setDraft={actions.setDraft}
      attachments={attachments}
      setAttachments={actions.setAttachments}
      onSend={controller.sendMessage}
      isRunning={isRunning}
      stop={actions.stop}
      runtimes={runtimes}
      onSignIn={controller.openSignIn}
      queued={queued}
      removeQueued={actions.removeQueued}
      moveQueued={controller.moveQueuedMessage}
    />
  );
}

const NO_FILES: never[] = [];
const NO_CONVERSATIONS: Conversation[] = [];

function PaletteArea() {
  const controller = useController();
  const open = useAppState((state) => state.paletteOpen);
  const shown = useOnceTrue(open);
  const { conversations, activity, hiddenSessions } = useAppState(
    useShallow((state) => ({
      // A closed palette lists nothing, so that streamed text does not redraw it.
      conversations: state.paletteOpen ? state.conversations : NO_CONVERSATIONS,
      activity: state.activity,
      hiddenSessions: state.hiddenSessions,
    })),
  );
  const nativeSessions = useAppState(useShallow(visibleNativeSessions));
  const items = useMemo<PaletteConversation[]>(
    () =>
      open
        ? conversations.map((item) => ({
            id: item.id,
            title: item.title,
            backend: item.backend,
            searchText: memoSearchText(item),
          }))
        : [],
    [open, conversations],
  );
  if (!shown) return null;
  return (
    <Suspense fallback={null}>
      <CommandPalette
        open={open}
        close={() => controller.setPaletteOpen(false)}
        setView={controller.setView}
        createConversation={controller.createConversation}
        conversations={items}
        activity={activity}
        nativeSessions={nativeSessions}
        hiddenSessions={hiddenSessions}
        openConversation={controller.openConversation}
        openNativeSession={controller.openNativeSession}
      />
    </Suspense>
  );
}
