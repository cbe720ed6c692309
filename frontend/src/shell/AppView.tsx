// What the window shows once past the legal gate: the boot screen, the onboarding, or the shell.
import { useMemo } from "react";
import { useShallow } from "zustand/react/shallow";
import { ChatView } from "../chat/ChatView";
import { keepLastUnits } from "../client/text";
import type { Conversation } from "../client/records";
import { useAppState, useController } from "../controller/context";
import { activeConversation, automationOf, queuedFor, visibleNativeSessions } from "../controller/state";
import { CommandPalette, type PaletteConversation } from "../palette/CommandPalette";
import { Sidebar } from "../sidebar/Sidebar";
import { BootScreen } from "./BootScreen";
import { OnboardingView } from "./OnboardingView";
import { SignInDialog } from "./SignInDialog";

export function AppView() {
  const screen = useAppState((state) =>
    state.booting || !state.documentsLoaded ? "boot" : state.onboarding ? "onboarding" : "shell",
  );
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
        <ViewArea />
      </main>
      <PaletteArea />
      <SignInArea />
    </div>
  );
}

function OnboardingArea() {
  const controller = useController();
  const runtimes = useAppState((state) => state.runtimes);
  return (
    <OnboardingView
      runtimes={runtimes}
      refresh={() => controller.probe.refresh(true)}
      recordActivity={controller.recordActivity}
      openSignIn={controller.openSignIn}
      complete={controller.completeOnboarding}
    />
  );
}

function SignInArea() {
  const controller = useController();
  const backend = useAppState((state) => state.signInBackend);
  return (
    <SignInDialog
      backend={backend ?? "claude"}
      open={backend !== null}
      closeSignIn={controller.closeSignIn}
      afterSignIn={controller.afterSignIn}
    />
  );
}

function SidebarArea() {
  const controller = useController();
  const { view, conversations, runtimes, activeId, running } = useAppState(
    useShallow((state) => ({
      view: state.view,
      conversations: state.conversations,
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

function ViewArea() {
  const view = useAppState((state) => state.view);
  switch (view) {
    case "chat":
      return <ChatArea />;
    default:
      return <div className="view-placeholder" data-testid={`view-${view}`} />;
  }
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
      stop={() => void controller.stopActiveTurn()}
      runtimes={runtimes}
      onSignIn={controller.openSignIn}
      queued={queued}
      removeQueued={(queuedId) => void controller.removeQueuedMessage(queuedId)}
      moveQueued={controller.moveQueuedMessage}
    />
  );
}

const NO_FILES: never[] = [];
export const SEARCH_TEXT_UNITS = 100_000;

/** The texts of a conversation's messages and trace parts, one per line, the last 100,000 units kept. */
export function searchText(conversation: Conversation): string {
  const texts: string[] = [];
  for (const message of conversation.messages) {
    texts.push(message.text);
    for (const part of message.parts ?? []) texts.push(part.text);
  }
  return keepLastUnits(texts.join("\n"), SEARCH_TEXT_UNITS);
}

function PaletteArea() {
  const controller = useController();
  const open = useAppState((state) => state.paletteOpen);
  const { conversations, activity, hiddenSessions } = useAppState(
    useShallow((state) => ({
      conversations: state.conversations,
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
            searchText: searchText(item),
          }))
        : [],
    [open, conversations],
  );
  return (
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
  );
}
