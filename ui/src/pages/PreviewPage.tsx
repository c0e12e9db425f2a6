export function PreviewPage() {
  return (
    <main className="h-screen p-6">
      <h2 className="text-2xl font-semibold">Review</h2>
    </main>
  );
}
