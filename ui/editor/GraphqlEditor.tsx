// The Query section of a GraphQL request: query, variables and operation name,
// and beside them the schema browser filled by an introspection query.
import { useMemo, useState } from 'react';
import type { GraphqlBody, RequestData } from '../shell/documents';
import { CodeEditor, type VariableHints } from '../shell/editors';
import { Button, Input, toast } from '../shell/kit';
import { useActiveTab } from '../shell/tabs';
import { introspectGraphql, type GraphqlField, type GraphqlRoots } from '../execution';
import { insertFieldBlock, matchesField, type GraphqlRoot } from './bodyRules';
import { errorMessage } from './format';
import { checkJsonWithVariables } from './jsonVariables';

type Edit = (change: (doc: RequestData) => RequestData) => void;

const EMPTY: GraphqlBody = { query: '', variables: '{}' };
const QUERY_PLACEHOLDER = 'query GetUser($id: ID!) {\n  user(id: $id) { id name }\n}';
const ROOTS: { root: GraphqlRoot; label: string }[] = [
  { root: 'query', label: 'Query' },
  { root: 'mutation', label: 'Mutation' },
  { root: 'subscription', label: 'Subscription' },
];

function editGraphql(edit: Edit, patch: (g: GraphqlBody) => GraphqlBody) {
  edit((d) => ({ ...d, body: { ...d.body, mode: 'graphql', graphql: patch(d.body.graphql ?? EMPTY) } }));
}

function SchemaBrowser({ onInsert }: { onInsert: (root: GraphqlRoot, field: GraphqlField) => void }) {
  const tab = useActiveTab();
  const [schema, setSchema] = useState<GraphqlRoots | null>(null);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');
  const load = async () => {
    if (!tab) return;
    setLoading(true);
    try {
      setSchema(await introspectGraphql(tab.id));
    } catch (err) {
      toast(`Couldn't load the schema: ${errorMessage(err)}`, 'error');
    } finally {
      setLoading(false);
    }
  };
  return (
    <aside className="gql-schema" aria-label="Schema">
      <div className="gql-schema-head">
        <Input
          value={search}
          placeholder="Find field"
          aria-label="Find schema field"
          disabled={schema === null}
          onChange={(e) => setSearch(e.currentTarget.value)}
        />
        <Button size="sm" loading={loading} onClick={() => void load()}>
          {schema === null ? 'Load schema' : 'Reload'}
        </Button>
      </div>
      {schema === null ? (
        <p className="auth-note">Load the schema with an introspection query to browse fields. Click a field to insert it.</p>
      ) : (
        ROOTS.map(({ root, label }) => {
          const fields = schema[root].filter((f) => matchesField(f.name, search));
          if (fields.length === 0) return null;
          return (
            <section key={root} className="gql-group" aria-label={label}>
              <h3 className="subtitle">{label}</h3>
              {fields.map((f) => (
                <button key={f.name} type="button" className="gql-field mono" title={f.description ?? undefined} onClick={() => onInsert(root, f)}>
                  {`${f.name}: ${f.type}`}
                </button>
              ))}
            </section>
          );
        })
      )}
    </aside>
  );
}

export function GraphqlEditor({ doc, vars, edit }: { doc: RequestData; vars: VariableHints; edit: Edit }) {
  const gql = doc.body.graphql ?? EMPTY;
  const problem = useMemo(() => checkJsonWithVariables(gql.variables), [gql.variables]);
  return (
    <div className="gql">
      <div className="gql-editors">
        <div className="gql-query">
          <CodeEditor
            value={gql.query}
            onChange={(query) => editGraphql(edit, (g) => ({ ...g, query }))}
            vars={vars}
            ariaLabel="GraphQL query"
            placeholder={QUERY_PLACEHOLDER}
          />
        </div>
        <div className="gql-vars-head">
          <span className="subtitle">Variables (JSON)</span>
          {problem !== null ? (
            <span role="status" className="json-bad">{`Invalid JSON: ${problem}`}</span>
          ) : null}
          <Input
            className="gql-operation"
            value={gql.operationName ?? ''}
            placeholder="Operation name (optional)"
            aria-label="Operation name"
            onChange={(e) => {
              const name = e.currentTarget.value;
              editGraphql(edit, ({ operationName: _old, ...g }) => (name === '' ? g : { ...g, operationName: name }));
            }}
          />
        </div>
        <div className="gql-variables">
          <CodeEditor
            value={gql.variables}
            onChange={(variables) => editGraphql(edit, (g) => ({ ...g, variables }))}
            lang="json"
            vars={vars}
            ariaLabel="GraphQL variables"
          />
        </div>
      </div>
      <SchemaBrowser onInsert={(root, field) => editGraphql(edit, (g) => ({ ...g, query: insertFieldBlock(g.query, root, field.name) }))} />
    </div>
  );
}
