import type { SigninBackend } from "../client/records";

export interface SignInDialogProps {
  backend: SigninBackend;
  open: boolean;
  closeSignIn: () => void;
  afterSignIn: () => Promise<void>;
}

export function SignInDialog(_props: SignInDialogProps) {
  return null;
}
