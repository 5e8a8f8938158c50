import type { Project } from '../documents';
import { Section } from './fields';

export function SourcesSection({ project }: { project: Project }) {
  const repos = project.data?.sourceRepos ?? [];
  const notes = project.data?.notes;
  return (
    <Section id="sources" title="Source repositories and notes" line="Set by the repository importer. Shown here for reference.">
      {repos.length > 0 ? (
        <ul className="settings-repos mono">
          {repos.map((repo) => (
            <li key={repo}>{repo}</li>
          ))}
        </ul>
      ) : (
        <p className="muted settings-line">No repositories linked.</p>
      )}
      <p className={notes ? 'settings-line settings-notes' : 'muted settings-line'}>{notes ? notes : 'No notes.'}</p>
    </Section>
  );
}
