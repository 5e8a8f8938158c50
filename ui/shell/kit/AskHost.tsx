import { useEffect, useRef, useState, type FormEvent } from 'react';
import { answer, dismiss, useAskStore, type AskRequest } from './ask';
import { Button, Input } from './controls';
import { Dialog } from './Dialog';

/** Shows the pending confirmation or prompt; mounted once at the application root. */
export function AskHost() {
  const pending = useAskStore((s) => s.pending);
  if (!pending) return null;
  // A fresh key per question so a replacing question starts from its own initial text.
  return <AskDialog key={keyOf(pending)} request={pending} />;
}

const keys = new WeakMap<AskRequest, number>();
let nextKey = 0;
function keyOf(request: AskRequest): number {
  let k = keys.get(request);
  if (k === undefined) {
    k = ++nextKey;
    keys.set(request, k);
  }
  return k;
}

function AskDialog({ request }: { request: AskRequest }) {
  const isPrompt = request.kind === 'prompt';
  const [text, setText] = useState(request.initial ?? '');
  const inputRef = useRef<HTMLInputElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!isPrompt) return;
    const timer = setTimeout(() => inputRef.current?.select(), 30);
    return () => clearTimeout(timer);
  }, [isPrompt]);

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (!isPrompt) {
      answer(request, true);
      return;
    }
    const value = text.trim();
    if (value) answer(request, value);
  };

  return (
    <Dialog
      open
      width={440}
      title={request.title}
      description={request.message}
      onOpenChange={(open) => {
        if (!open) dismiss(request);
      }}
      onOpenAutoFocus={(e) => {
        e.preventDefault();
        (isPrompt ? inputRef.current : confirmRef.current)?.focus();
      }}
      footer={
        <>
          <Button variant="ghost" onClick={() => dismiss(request)}>
            Cancel
          </Button>
          <Button
            ref={confirmRef}
            variant={request.danger ? 'danger' : 'primary'}
            onClick={() => submit()}
          >
            {request.confirmLabel}
          </Button>
        </>
      }
    >
      {isPrompt ? (
        <form onSubmit={submit}>
          <Input
            ref={inputRef}
            value={text}
            placeholder={request.placeholder}
            aria-label={request.title}
            onChange={(e) => setText(e.currentTarget.value)}
          />
        </form>
      ) : null}
    </Dialog>
  );
}
