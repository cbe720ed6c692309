// The frame of the non-chat views: a 70-pixel header that moves the window, scrolling content, optional footer.
import type { ReactNode } from "react";
import { startWindowDrag } from "../kit/windowDrag";
import "./frame.css";

export interface PageSurfaceProps {
  title: string;
  subtitle?: string;
  action?: ReactNode;
  footer?: ReactNode;
  children?: ReactNode;
}

export function PageSurface({ title, subtitle, action, footer, children }: PageSurfaceProps) {
  return (
    <section className={footer ? "page-surface has-footer" : "page-surface"} data-testid="page-surface">
      <header className="page-surface-header" onPointerDown={startWindowDrag}>
        <div className="page-surface-titles">
          <h1>{title}</h1>
          {subtitle ? <p className="page-surface-subtitle">{subtitle}</p> : null}
        </div>
        {action ? <div className="page-surface-action">{action}</div> : null}
      </header>
      <div className="page-surface-content">{children}</div>
      {footer ? <footer className="page-surface-footer">{footer}</footer> : null}
    </section>
  );
}
