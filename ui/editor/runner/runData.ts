// Data files of the collection runner: a CSV or JSON text becomes a list of
// rows (column → text), one iteration each.

export interface RunData {
  /** Every key of any row, in order of first appearance. */
  columns: string[];
  rows: Record<string, string>[];
}

export const NOT_AN_ARRAY = 'Data file must be a JSON array of objects';
export const NO_ROWS = 'the file has no data rows';

/** The CSV text as rows of fields; blank lines (one empty field) are dropped. */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  const endRow = () => {
    row.push(field);
    field = '';
    if (!(row.length === 1 && row[0] === '')) rows.push(row);
    row = [];
  };
  const n = text.length;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (quoted) {
      if (c === 0x22) {
        if (text.charCodeAt(i + 1) === 0x22) {
          field += '"';
          i++;
        } else quoted = false;
      } else {
        // Copy the run up to the next quote in one step.
        const next = text.indexOf('"', i);
        const end = next < 0 ? n : next;
        field += text.slice(i, end);
        i = end - 1;
      }
      continue;
    }
    if (c === 0x22) quoted = true;
    else if (c === 0x2c) {
      row.push(field);
      field = '';
    } else if (c === 0x0a) endRow();
    else if (c === 0x0d) {
      if (text.charCodeAt(i + 1) === 0x0a) i++;
      endRow();
    } else {
      let end = i + 1;
      while (end < n) {
        const d = text.charCodeAt(end);
        if (d === 0x22 || d === 0x2c || d === 0x0a || d === 0x0d) break;
        end++;
      }
      field += text.slice(i, end);
      i = end - 1;
    }
  }
  if (field !== '' || row.length > 0 || quoted) endRow();
  return rows;
}

/** A row object whose keys are own data properties whatever they are named ("__proto__" included). */
function rowOf(entries: [string, string][]): Record<string, string> {
  return Object.fromEntries(entries) as Record<string, string>;
}

function columnsOf(rows: Record<string, string>[]): string[] {
  const seen = new Set<string>();
  for (const row of rows) for (const key of Object.keys(row)) seen.add(key);
  return [...seen];
}

function fromCsv(text: string): RunData {
  const [head, ...body] = parseCsv(text);
  const names = head ?? [];
  const rows = body.map((fields) => rowOf(names.map((name, i) => [name, fields[i] ?? ''])));
  return { columns: [...new Set(names)], rows };
}

function fromJson(text: string): RunData {
  const value: unknown = JSON.parse(text);
  if (!Array.isArray(value)) throw new Error(NOT_AN_ARRAY);
  const rows = value.map((element: unknown) => {
    if (element === null || typeof element !== 'object' || Array.isArray(element)) throw new Error(NOT_AN_ARRAY);
    return rowOf(
      Object.entries(element as Record<string, unknown>).map(([key, v]) => [key, typeof v === 'string' ? v : JSON.stringify(v)]),
    );
  });
  return { columns: columnsOf(rows), rows };
}

/**
 * The rows of a data file named `name`: JSON when the name ends in ".json"
 * (any case), CSV otherwise. One leading byte-order mark is dropped. Throws
 * with the message to show when the text holds no usable rows.
 */
export function parseRunData(name: string, text: string): RunData {
  const body = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  const data = /\.json$/i.test(name) ? fromJson(body) : fromCsv(body);
  if (data.rows.length === 0) throw new Error(NO_ROWS);
  return data;
}

/** The file name of a path: the part after the last "/" or "\". */
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}
