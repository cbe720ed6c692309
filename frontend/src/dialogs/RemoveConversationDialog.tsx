export interface RemoveConversationDialogProps {
  open: boolean;
  title: string;
  blocked: boolean;
  scheduled: boolean;
  error: string;
  closeRemoveConversation: () => void;
  confirmRemoveConversation: () => void;
  returnFocus: HTMLElement | null;
}

export function RemoveConversationDialog(_props: RemoveConversationDialogProps) {
  return null;
}
