// Views the start screen does not show, loaded the first time they are shown:
// their code is parsed only then, so the first paint parses less.
import { lazy, Suspense, useState } from 'react';
import type { ComponentType } from 'react';

/** A component that loads `load`'s component on its first render and shows nothing until it has arrived. */
export function lazyView<P extends object = object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: await load() }));
  function LazyView(props: P) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  return LazyView;
}

/**
 * An always-mounted dialog that renders nothing, and loads nothing, until
 * `useOpen` first says it is open; from then on the loaded dialog stays
 * mounted and follows its own state.
 */
export function lazyDialog(useOpen: () => boolean, load: () => Promise<ComponentType>): ComponentType {
  const View = lazyView(load);
  function LazyDialog() {
    const open = useOpen();
    const [opened, setOpened] = useState(open);
    if (open && !opened) setOpened(true);
    return opened || open ? <View /> : null;
  }
  return LazyDialog;
}
