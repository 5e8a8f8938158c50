// The Messages section of a WebSocket request: the message being composed,
// sending it, and the messages saved with the request.
import { useMemo, useRef, useState } from 'react';
import { keymap } from '@codemirror/view';
import { Prec } from '@codemirror/state';
import { Send, Trash2 } from 'lucide-react';
import { newId, type RequestData } from '../../shell/documents';
import { CodeEditor } from '../../shell/editors';
import { Button, IconButton, modKeyLabel, prompt } from '../../shell/kit';
import type { Tab } from '../../shell/tabs';
import { sendLiveMessage, useLiveConnection } from './liveStore';
import './live.css';

export interface MessageComposerProps {
  tab: Tab;
  /** Changes the tab's document. */
  edit: (change: (doc: RequestData) => RequestData) => void;
}

/** The composed text lives in the view only; it stays after sending. */
export function MessageComposer({ tab, edit }: MessageComposerProps) {
  const [text, setText] = useState('');
  const conn = useLiveConnection(tab.id);
  const open = conn.status === 'open';
  const blank = text.trim() === '';
  const saved = tab.doc.wsMessages ?? [];

  // The latest text and state, for the key binding made once.
  const ref = useRef({ text, tabId: tab.id });
  ref.current = { text, tabId: tab.id };
  const sendKey = useMemo(
    () =>
      Prec.highest(
        keymap.of([
          {
            key: 'Mod-Enter',
            run: () => {
              const { text: t, tabId } = ref.current;
              if (t.trim() !== '') void sendLiveMessage(tabId, t);
              return true;
            },
          },
        ]),
      ),
    [ref],
  );

  const save = async () => {
    const name = await prompt({ title: 'Save message', placeholder: 'Message name', confirmLabel: 'Save' });
    if (!name) return;
    const body = text;
    edit((doc) => ({ ...doc, wsMessages: [...(doc.wsMessages ?? []), { id: newId(), name, body }] }));
  };

  return (
    <div className="rt-composer">
      <div className="rt-composer-editor">
        <CodeEditor
          value={text}
          onChange={setText}
          lang={text.trimStart().startsWith('{') ? 'json' : 'text'}
          ariaLabel="Message to send"
          placeholder='{"type": "ping"}'
          lineNumbers={false}
          extensions={sendKey}
        />
      </div>
      <div className="rt-composer-actions">
        <Button variant="primary" size="sm" icon={Send} title={`Send message (${modKeyLabel}↵)`} disabled={!open || blank} onClick={() => void sendLiveMessage(tab.id, text)}>
          Send message
        </Button>
        <Button size="sm" disabled={blank} onClick={() => void save()}>
          Save
        </Button>
        {!open ? <span className="rt-note">Connect to send messages.</span> : null}
      </div>
      {saved.length > 0 ? (
        <div className="rt-saved">
          <h3 className="rt-saved-title">Saved messages</h3>
          <ul className="rt-saved-list">
            {saved.map((m) => (
              <li key={m.id} className="rt-saved-row">
                <Button variant="ghost" size="sm" className="rt-saved-name" title="Load into editor" onClick={() => setText(m.body)}>
                  {m.name}
                </Button>
                <IconButton icon={Send} size="sm" label={`Send ${m.name}`} disabled={!open} onClick={() => void sendLiveMessage(tab.id, m.body)} />
                <IconButton
                  icon={Trash2}
                  size="sm"
                  label={`Delete ${m.name}`}
                  onClick={() => edit((doc) => ({ ...doc, wsMessages: (doc.wsMessages ?? []).filter((x) => x.id !== m.id) }))}
                />
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </div>
  );
}
