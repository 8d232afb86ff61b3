import { Link } from "@tanstack/react-router";
import type { ComponentType } from "react";
import { WEBSITE_URL } from "../../core/config";
import heroImage from "../assets/hero.webp";
import { CheckIcon, GlobeIcon, LockIcon, ShrinkIcon, UploadIcon } from "../elements/icons";

export const SITE_NAME = "Cinavo USA";

interface FeatureCard {
  icon: ComponentType<{ className?: string }>;
  title: string;
  description: string;
  benefits: string[];
}

const FEATURE_CARDS: FeatureCard[] = [
  { icon: UploadIcon, title: "Upload Video", description: "Upload your video to the platform", benefits: [] },
  {
    icon: ShrinkIcon,
    title: "Compress & Optimize Video",
    description: "Download your video from the platform",
    benefits: ["Reduces file size by 50%", "Improves load time by 20%", "Improves compression time by 30%"],
  },
  {
    icon: GlobeIcon,
    title: "Network Optimized",
    description: "Your video is optimized for the network",
    benefits: ["Optimized for the network", "Continous network retries", "Automatic network optimization"],
  },
  {
    icon: LockIcon,
    title: "Store Safely",
    description: "Download your video from the platform",
    benefits: ["Stored in a secure location", "Stored for a period of 30 days", "Stored for a period of 30 days"],
  },
];

export function WelcomePage() {
  return (
    <div className="custom-padding flex w-full flex-col py-10">
      <section className="flex flex-col items-center gap-10 lg:flex-row lg:gap-12">
        <div className="flex max-w-xl flex-col gap-5 text-white">
          <h1 className="text-center text-3xl font-bold lg:text-left">{SITE_NAME} Video Uploader</h1>
          <p className="text-center text-base text-gray-400 lg:text-left">
            Upload large film masters with local optimization and resumable delivery to your ZORV library.
          </p>
          <Link to="/login" className="btn-primary animate-buttonheartbeat w-full lg:w-fit">
            Continue
          </Link>
        </div>
        <img
          src={heroImage}
          alt={SITE_NAME}
          width={550}
          height={300}
          className="h-[300px] w-[550px] max-w-full rounded-lg object-contain"
        />
      </section>

      <section className="flex w-full flex-col gap-4 py-5">
        {FEATURE_CARDS.map(({ icon: Icon, title, description, benefits }) => (
          <article
            key={title}
            className="flex flex-col items-start gap-2 rounded-2xl border-[0.5px] border-gray-500 bg-black/50 p-4"
          >
            <div className="flex items-center gap-2">
              <Icon className="size-5" />
              <h2 className="font-semibold">{title}</h2>
            </div>
            <p className="text-sm text-gray-400">{description}</p>
            {benefits.length > 0 ? (
              <ul className="flex flex-col">
                {benefits.map((benefit, index) => (
                  <li key={index} className="flex items-center text-sm text-green-400">
                    <CheckIcon className="size-4" aria-hidden="true" />
                    &nbsp;{benefit}
                  </li>
                ))}
              </ul>
            ) : null}
          </article>
        ))}
      </section>

      <section className="surface-card mt-12 p-6 text-sm leading-7 text-gray-400">
        <h2 className="text-xl font-bold text-white">Done have an account?</h2>
        <p className="mt-2">
          Visit the{" "}
          <a href={WEBSITE_URL} className="text-primary underline">
            {SITE_NAME}
          </a>{" "}
          portal to create an account. Or sign in with your existing account.
        </p>
      </section>
    </div>
  );
}
