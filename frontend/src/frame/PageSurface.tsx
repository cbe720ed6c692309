import type { ReactNode } from "react";

export interface PageSurfaceProps {
  title: string;
  subtitle?: string;
  action?: ReactNode;
  footer?: ReactNode;
  children?: ReactNode;
}

export function PageSurface({ title, subtitle, action, footer, children }: PageSurfaceProps) {
  return (
    <section className="page-surface">
      <header className="page-surface-header">
        <div>
          <h1>{title}</h1>
          {subtitle ? <p>{subtitle}</p> : null}
        </div>
        {action}
      </header>
      <div className="page-surface-content">{children}</div>
      {footer ? <footer className="page-surface-footer">{footer}</footer> : null}
    </section>
  );
}
