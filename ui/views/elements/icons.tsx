import { LoaderCircle, type LucideProps } from "lucide-react";
import { cn } from "./cn";

// The UI's icons, all from one outline set, named by what they show.
export {
  Check as CheckIcon,
  ChevronDown as ChevronDownIcon,
  ChevronLeft as ChevronLeftIcon,
  CircleX as CircleXIcon,
  Cloud as CloudIcon,
  Download as DownloadIcon,
  Eye as EyeIcon,
  EyeOff as EyeOffIcon,
  Globe as GlobeIcon,
  LoaderCircle as LoaderCircleIcon,
  Lock as LockIcon,
  LogOut as LogOutIcon,
  Maximize as MaximizeIcon,
  Minimize as MinimizeIcon,
  Pause as PauseIcon,
  Play as PlayIcon,
  RefreshCw as RefreshIcon,
  Router as RouterIcon,
  Shrink as ShrinkIcon,
  Trash2 as TrashIcon,
  Upload as UploadIcon,
  Video as VideoIcon,
  Volume2 as VolumeIcon,
  VolumeX as VolumeOffIcon,
  X as XIcon,
} from "lucide-react";

/** The spinning loader circle of every busy state. */
export function Spinner({ className, ...props }: LucideProps) {
  return <LoaderCircle aria-hidden="true" className={cn("size-4 animate-spin", className)} {...props} />;
}
