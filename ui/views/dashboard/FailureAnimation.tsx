import { Component, lazy, Suspense, type ComponentType, type ReactNode } from "react";
import type { LottieComponentProps } from "lottie-react";

// The player and its artwork are only needed when the library fails to load,
// so both stay out of the main bundle until then.
const LazyAnimation = lazy(async () => {
  const [player, { default: animationData }] = await Promise.all([
    import("lottie-react"),
    import("./notFoundAnimation.json"),
  ]);
  // The package's browser build is a UMD bundle: once bundled, its default
  // export may arrive wrapped in the module object.
  const wrapped = player.default as unknown as { default?: ComponentType<LottieComponentProps> };
  const Lottie = wrapped.default ?? (player.default as ComponentType<LottieComponentProps>);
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
