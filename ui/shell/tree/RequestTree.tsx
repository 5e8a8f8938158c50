// The sidebar tree of the open project's collections, folders and requests.
export function RequestTree() {
  return <div className="tree-pane" />;
}
