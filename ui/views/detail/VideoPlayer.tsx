import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { cn } from "../elements/cn";
import { MaximizeIcon, MinimizeIcon, PauseIcon, PlayIcon, Spinner, VolumeIcon, VolumeOffIcon } from "../elements/icons";
import { formatTime } from "./download";

export const SEEK_STEP_SECONDS = 5;

export interface VideoPlayerProps {
  src: string | null;
  poster?: string | null;
  isLoading?: boolean;
  error?: string | null;
  className?: string;
}

export function VideoPlayer({ src, poster, isLoading = false, error, className }: VideoPlayerProps) {
  const videoRef = useRef<HTMLVideoElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const [playing, setPlaying] = useState(false);
  const [currentTime, setCurrentTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [volume, setVolumeState] = useState(1);
  const [muted, setMuted] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [controlsVisible, setControlsVisible] = useState(true);

  // A new film starts from its beginning; the listener's volume choice stays.
  const [shownSrc, setShownSrc] = useState(src);
  if (shownSrc !== src) {
    setShownSrc(src);
    setPlaying(false);
    setCurrentTime(0);
    setDuration(0);
  }

  // The flag follows the page, whoever entered or left fullscreen.
  useEffect(() => {
    const onChange = () => setFullscreen(document.fullscreenElement != null);
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
  }, []);

  // The element keeps the volume the listener chose when a new source loads.
  useEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    video.volume = volume;
    video.muted = muted;
  });

  if (error) {
    return (
      <div
        role="alert"
        className={cn(
          "flex aspect-video w-full items-center justify-center rounded-lg border border-red-500/30 bg-black/60 p-4 text-center text-sm text-red-300",
          className,
        )}
      >
        {error}
      </div>
    );
  }
  if (isLoading || !src) {
    return (
      <div
        className={cn(
          "flex aspect-video w-full items-center justify-center gap-2 rounded-lg border border-gray-700 bg-black/80 text-sm text-gray-400",
          className,
        )}
      >
        <Spinner className="size-6" />
        Loading video…
      </div>
    );
  }

  const togglePlay = () => {
    const video = videoRef.current;
    if (!video) return;
    if (video.paused) void video.play()?.catch(() => undefined);
    else video.pause();
  };

  const seekTo = (time: number) => {
    if (!Number.isFinite(time)) return;
    const video = videoRef.current;
    if (video) video.currentTime = time;
    setCurrentTime(time);
  };

  const setVolume = (value: number) => {
    const bounded = Math.min(1, Math.max(0, value));
    const video = videoRef.current;
    if (video) {
      video.volume = bounded;
      video.muted = bounded === 0;
    }
    setVolumeState(bounded);
    setMuted(bounded === 0);
  };

  const toggleMute = () => {
    const nextMuted = !muted;
    const video = videoRef.current;
    if (video) video.muted = nextMuted;
    setMuted(nextMuted);
    // Unmuting at volume 0 would still be silent.
    if (!nextMuted && volume === 0) {
      if (video) video.volume = 1;
      setVolumeState(1);
    }
  };

  const toggleFullscreen = () => {
    if (document.fullscreenElement) void document.exitFullscreen?.().catch(() => undefined);
    else void boxRef.current?.requestFullscreen?.().catch(() => undefined);
  };

  const seekFromClick = (event: MouseEvent<HTMLDivElement>) => {
    if (duration <= 0) return;
    const rect = event.currentTarget.getBoundingClientRect();
    if (rect.width <= 0) return;
    const fraction = Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width));
    seekTo(fraction * duration);
  };

  const seekFromKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowRight") {
      event.preventDefault();
      seekTo(Math.min(duration, currentTime + SEEK_STEP_SECONDS));
    } else if (event.key === "ArrowLeft") {
      event.preventDefault();
      seekTo(Math.max(0, currentTime - SEEK_STEP_SECONDS));
    }
  };

  const playedFraction = duration > 0 ? Math.min(1, currentTime / duration) : 0;
  const barVisible = controlsVisible || !playing;
  const silent = muted || volume === 0;

  return (
    <div
      ref={boxRef}
      data-slot="video-player"
      className={cn("group relative aspect-video w-full overflow-hidden rounded-lg bg-black", className)}
      onPointerEnter={() => setControlsVisible(true)}
      onPointerMove={() => setControlsVisible(true)}
      onPointerLeave={() => setControlsVisible(!playing)}
    >
      <video
        ref={videoRef}
        src={src}
        poster={poster ?? undefined}
        playsInline
        preload="metadata"
        className="size-full object-contain"
        onClick={togglePlay}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => setPlaying(false)}
        onTimeUpdate={(event) => setCurrentTime(event.currentTarget.currentTime)}
        onLoadedMetadata={(event) => setDuration(event.currentTarget.duration)}
      />

      <div
        className={cn(
          "pointer-events-none absolute inset-0 flex items-center justify-center transition-opacity",
          playing && !controlsVisible && "opacity-0",
        )}
      >
        {!playing ? (
          <button
            type="button"
            aria-label="Play"
            onClick={togglePlay}
            className="pointer-events-auto flex size-16 cursor-pointer items-center justify-center rounded-full bg-black/55 text-white backdrop-blur-sm hover:bg-black/70"
          >
            <PlayIcon className="size-8" fill="currentColor" />
          </button>
        ) : null}
      </div>

      <div
        className={cn(
          "absolute inset-x-0 bottom-0 flex flex-col gap-2 bg-gradient-to-t from-black/90 to-transparent px-3 pt-6 pb-2 transition-opacity",
          barVisible ? "opacity-100" : "opacity-0",
        )}
      >
        <div
          role="slider"
          tabIndex={0}
          aria-label="Seek"
          aria-valuemin={0}
          aria-valuemax={duration}
          aria-valuenow={currentTime}
          aria-valuetext={`${formatTime(currentTime)} of ${formatTime(duration)}`}
          onClick={seekFromClick}
          onKeyDown={seekFromKey}
          className="relative h-1.5 w-full cursor-pointer rounded-full bg-white/20 outline-none focus-visible:ring-2 focus-visible:ring-white/60"
        >
          <div
            data-slot="seek-fill"
            className="absolute inset-y-0 left-0 rounded-full bg-[oklch(63.7%_0.237_25.331)]"
            style={{ width: `${playedFraction * 100}%` }}
          />
        </div>
        <div className="flex items-center gap-3 text-white">
          <button
            type="button"
            aria-label={playing ? "Pause" : "Play"}
            onClick={togglePlay}
            className="flex cursor-pointer items-center justify-center"
          >
            {playing ? <PauseIcon className="size-5" /> : <PlayIcon className="size-5" fill="currentColor" />}
          </button>
          <span className="text-xs tabular-nums">
            {formatTime(currentTime)} / {formatTime(duration)}
          </span>
          <div className="ml-auto flex items-center gap-2">
            <button
              type="button"
              aria-label={muted ? "Unmute" : "Mute"}
              onClick={toggleMute}
              className="flex cursor-pointer items-center justify-center"
            >
              {silent ? (
                <VolumeOffIcon className="size-5" data-icon="volume-off" />
              ) : (
                <VolumeIcon className="size-5" data-icon="volume" />
              )}
            </button>
            <input
              type="range"
              aria-label="Volume"
              min={0}
              max={1}
              step={0.05}
              value={muted ? 0 : volume}
              onChange={(event) => setVolume(Number(event.target.value))}
              className="hidden w-20 cursor-pointer accent-[oklch(63.7%_0.237_25.331)] sm:block"
            />
            <button
              type="button"
              aria-label={fullscreen ? "Exit fullscreen" : "Fullscreen"}
              onClick={toggleFullscreen}
              className="flex cursor-pointer items-center justify-center"
            >
              {fullscreen ? <MinimizeIcon className="size-5" /> : <MaximizeIcon className="size-5" />}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
