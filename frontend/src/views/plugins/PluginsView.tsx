export interface PluginsViewProps {
  onUse: (prompt: string, title: string) => void;
}

export function PluginsView(_props: PluginsViewProps) {
  return <section data-testid="plugins-view" />;
}
