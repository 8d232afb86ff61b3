import { create } from "zustand";
import type { FilmLibraryAsset } from "../../core/records";

// Which film's detail dialog is open. Kept in memory only: the dialog never
// reopens by itself after a restart.

export interface AttachmentState {
  attachment: FilmLibraryAsset | null;
  setAttachment(asset: FilmLibraryAsset | null): void;
  modalOpen: boolean;
  setModalOpen(open: boolean): void;
}

export const useAttachmentStore = create<AttachmentState>()((set) => ({
  attachment: null,
  setAttachment: (attachment) => set({ attachment }),
  modalOpen: false,
  setModalOpen: (modalOpen) => set({ modalOpen }),
}));
