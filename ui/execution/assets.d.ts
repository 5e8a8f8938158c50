// Files the bundler hands over as text or as the URL of a hashed asset.
declare module '*?raw' {
  const text: string;
  export default text;
}

declare module '*?url' {
  const url: string;
  export default url;
}
