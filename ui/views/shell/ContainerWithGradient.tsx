import type { ReactNode } from "react";
import backgroundImage from "../assets/background.webp";
import { cn } from "../elements/cn";

export interface ContainerWithGradientProps {
  children?: ReactNode;
  title?: ReactNode;
  description?: ReactNode;
  titleClassName?: string;
  descriptionClassName?: string;
  /** Classes for the outer container. */
  className?: string;
  /** Classes for the content column. */
  contentClassName?: string;
}

/** The framed background of every screen: the red header gradient, the artwork over it, and a scrolling content column in front. */
export function ContainerWithGradient({
  children,
  title,
  description,
  titleClassName,
  descriptionClassName,
  className,
  contentClassName,
}: ContainerWithGradientProps) {
  return (
    <div className={cn("relative flex h-full min-h-0 flex-1 flex-col bg-black", className)}>
      <div aria-hidden="true" className="header-gradient absolute inset-0 opacity-90" />
      <img
        src={backgroundImage}
        alt=""
        width={1920}
        height={1080}
        className="pointer-events-none absolute inset-0 size-full object-cover"
      />
      <div className="absolute inset-0 z-10 flex flex-col overflow-y-auto p-2">
        <div className={cn("mx-auto my-auto flex w-full max-w-4xl flex-col gap-6", contentClassName)}>
          {title ? (
            <h1 className={cn("text-center text-2xl font-semibold md:text-4xl", titleClassName)}>{title}</h1>
          ) : null}
          {description ? (
            <p className={cn("text-center text-custom-gray-300", descriptionClassName)}>{description}</p>
          ) : null}
          {children}
        </div>
      </div>
    </div>
  );
}
