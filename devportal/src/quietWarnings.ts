// The AWS SDK warns at run time that its releases from 2027 on will need a
// newer Node; the portal pins its SDK in the lock file, so on this project's
// Node the warning only buries the portal's own start-up lines.
const emitWarning = process.emitWarning.bind(process);
process.emitWarning = ((warning: string | Error, ...rest: unknown[]) => {
  const text = typeof warning === "string" ? warning : warning.message;
  if (text.startsWith("NodeVersionSupportWarning")) return;
  (emitWarning as (...args: unknown[]) => void)(warning, ...rest);
}) as typeof process.emitWarning;
