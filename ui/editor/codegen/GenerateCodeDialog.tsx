// The "Generate code" dialog: the request as code in the chosen language,
// secrets hidden in the preview and included in what is copied.
import { useMemo, useState } from 'react';
import { Copy } from 'lucide-react';
import { editorVariableScope, useVariableScope } from '../../execution';
import { copyText } from '../../shell/bridge';
import type { RequestData } from '../../shell/documents';
import { CodeEditor } from '../../shell/editors';
import { Button, Dialog, Segmented, toast } from '../../shell/kit';
import { workspaceStore } from '../../shell/workspace';
import { CODE_TARGETS, codeFor, codeTargetLabel, type CodeTarget } from './codegen';
import './codegen.css';

export interface GenerateCodeDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  doc: RequestData;
  nodeId: string | null;
}

const OPTIONS = CODE_TARGETS.map((t) => ({ value: t.id, label: t.label }));

function Preview({ target, doc, nodeId }: { target: CodeTarget; doc: RequestData; nodeId: string | null }) {
  const { scope } = useVariableScope(nodeId);
  const code = useMemo(() => codeFor(target, doc, nodeId, scope, true), [target, doc, nodeId, scope]);
  const label = codeTargetLabel(target);
  return (
    <div className="codegen-preview">
      <CodeEditor value={code} readOnly lang={target === 'curl' ? 'text' : 'javascript'} ariaLabel={`${label} code`} wrap />
    </div>
  );
}

export function GenerateCodeDialog({ open, onOpenChange, doc, nodeId }: GenerateCodeDialogProps) {
  const [target, setTarget] = useState<CodeTarget>('fetch');
  const label = codeTargetLabel(target);
  const copy = async () => {
    try {
      const scope = editorVariableScope(workspaceStore.getState(), nodeId);
      await copyText(codeFor(target, doc, nodeId, scope));
      toast(`Copied ${label} code`, 'ok');
    } catch (err) {
      toast(`Couldn't copy the code — ${err instanceof Error ? err.message : String(err)}`, 'error');
    }
  };
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="Generate code"
      description="Code that sends this request as it is sent now, with variables resolved for the active environment. Secrets are hidden here and included when you copy."
      width={680}
      footer={
        <Button variant="primary" icon={Copy} onClick={() => void copy()}>
          {`Copy ${label}`}
        </Button>
      }
    >
      <Segmented label="Language" value={target} options={OPTIONS} onChange={setTarget} />
      {open ? <Preview target={target} doc={doc} nodeId={nodeId} /> : null}
    </Dialog>
  );
}
