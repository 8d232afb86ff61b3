export function NewUploadPage() {
  return <h1 className="text-2xl font-semibold">New upload</h1>;
}
