import { Component, lazy, Suspense, type ReactNode } from "react";

// The player and its artwork are only needed when the library fails to load,
// so both stay out of the main bundle until then.
const LazyAnimation = lazy(async () => {
  const [{ default: Lottie }, { default: animationData }] = await Promise.all([
    import("lottie-react"),
    import("./notFoundAnimation.json"),
  ]);
  return {
    default: function NotFoundAnimation() {
      return <Lottie animationData={animationData} loop autoplay className="size-full" />;
    },
  };
});

/** Decoration only: if the player cannot run, the alert keeps its text and button. */
class QuietBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}

export function FailureAnimation() {
  return (
    <div aria-hidden="true" data-slot="failure-animation" className="mx-auto mb-4 size-50">
      <QuietBoundary>
        <Suspense fallback={null}>
          <LazyAnimation />
        </Suspense>
      </QuietBoundary>
    </div>
  );
}
