// The sidebar of the history view.
export function HistoryPanel() {
  return <div className="history-pane" />;
}
