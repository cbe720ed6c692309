import type { ChatViewProps } from "../chat/ChatView";

export type ComposerProps = Omit<ChatViewProps, "schedule" | "openSchedule">;

export function Composer(_props: ComposerProps) {
  return <div className="composer" data-testid="composer" />;
}
