// Body and GraphQL editor rules that need no screen.
import type { MultipartRow } from '../shell/documents';
import { newId } from '../shell/documents';

export type GraphqlRoot = 'query' | 'mutation' | 'subscription';

/** The query with a selection block for the field appended, after a blank line when the query is not blank. */
export function insertFieldBlock(query: string, root: GraphqlRoot, field: string): string {
  const block = `${root} {\n  ${field} {\n    \n  }\n}`;
  if (query.trim() === '') return block;
  return `${query}${query.endsWith('\n') ? '\n' : '\n\n'}${block}`;
}

/** The file name of a path: the part after the last "/" or "\". */
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function newTextPart(): MultipartRow {
  return { id: newId(), key: '', value: '', kind: 'text', enabled: true };
}

export function newFilePart(): MultipartRow {
  return { id: newId(), key: 'file', value: '', kind: 'file', enabled: true };
}

/** A part switched between text and file, its value cleared. */
export function switchPartKind(part: MultipartRow): MultipartRow {
  return { ...part, kind: part.kind === 'file' ? 'text' : 'file', value: '' };
}

/** The GraphQL fields a search keeps: the name contains the search, ignoring case. */
export function matchesField(name: string, search: string): boolean {
  return name.toLowerCase().includes(search.trim().toLowerCase());
}
