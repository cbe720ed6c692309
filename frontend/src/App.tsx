export function App() {
  return (
    <main className="app-shell" data-testid="app-shell">
      <div className="app-drag-strip" data-app-drag-region />
      <h1 className="app-title">Brisal</h1>
    </main>
  );
}
