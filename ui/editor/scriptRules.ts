// The script editor's snippets and how one is added to a script.
import type { ScriptPhase } from './scriptTypes';

export interface Snippet {
  phase: ScriptPhase;
  label: string;
  code: string;
}

const lines = (...l: string[]) => `${l.join('\n')}\n`;

export const SNIPPETS: readonly Snippet[] = [
  {
    phase: 'post',
    label: 'Status is 200',
    code: lines('vn.test("Status is 200", () => {', '  vn.expect(vn.response.code).to.equal(200);', '});'),
  },
  {
    phase: 'post',
    label: 'Response time under 500 ms',
    code: lines(
      'vn.test("Responds in under 500 ms", () => {',
      '  vn.expect(vn.response.responseTime).to.be.below(500);',
      '});',
    ),
  },
  {
    phase: 'post',
    label: 'JSON field exists',
    code: lines(
      'vn.test("Has data.id", () => {',
      '  vn.expect(vn.response.json()).to.have.nested.property("data.id");',
      '});',
    ),
  },
  {
    phase: 'post',
    label: 'Save token to environment',
    code: lines('const body = vn.response.json();', 'vn.environment.set("access_token", body.data.token);'),
  },
  {
    phase: 'post',
    label: 'Save ID for the next request',
    code: lines('vn.variables.set("created_id", String(vn.response.json().data.id));'),
  },
  {
    phase: 'pre',
    label: 'Set a timestamp variable',
    code: lines('vn.variables.set("now", new Date().toISOString());'),
  },
  {
    phase: 'pre',
    label: 'Add a header',
    code: lines('vn.request.headers.upsert({ key: "X-Request-Id", value: vn.variables.replaceIn("{{$guid}}") });'),
  },
];

/** The script with the snippet appended, on a line of its own. */
export function appendSnippet(script: string, code: string): string {
  if (script === '' || script.endsWith('\n')) return script + code;
  return `${script}\n${code}`;
}
