export interface RenameDialogProps {
  open: boolean;
  value: string;
  onChange: (value: string) => void;
  cancelRename: () => void;
  saveRename: () => void;
  returnFocus: HTMLElement | null;
}

export function RenameDialog(_props: RenameDialogProps) {
  return null;
}
