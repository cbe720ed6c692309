import { memo } from "react";
import { agentFor } from "../client/agents";

export interface AgentLogoProps {
  backend: string;
  size?: number;
  /** The square frame's side; the icon's size plus 6 by default. */
  frame?: number;
}

export const AgentLogo = memo(function AgentLogo({ backend, size = 14, frame }: AgentLogoProps) {
  const side = frame ?? size + 6;
  return (
    <span className="agent-logo" style={{ width: side, height: side }}>
      <img src={agentFor(backend).iconUrl} width={size} height={size} alt="" draggable={false} />
    </span>
  );
});
