import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuGroup,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "../elements/dropdown-menu";
import { Button } from "../elements/button";
import { ChevronDownIcon } from "../elements/icons";
import type { LibraryStatusFilter } from "../library/rules";

export interface StatusItem<Key extends string = string> {
  label: string;
  key: Key;
}

export const statusItems: readonly StatusItem<LibraryStatusFilter>[] = [
  { label: "All", key: "all" },
  { label: "Uploaded", key: "uploaded" },
  { label: "Pending", key: "pending" },
  { label: "Failed", key: "rejected" },
];

export interface CustomDDProps<Key extends string> {
  items: readonly StatusItem<Key>[];
  selected: Key;
  onSelect(key: Key): void;
}

export function CustomDD<Key extends string>({ items, selected, onSelect }: CustomDDProps<Key>) {
  const label = items.find((item) => item.key === selected)?.label ?? "";
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" className="h-auto rounded-full border border-gray-500 px-8 py-5">
          {label}
          <ChevronDownIcon />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent>
        <DropdownMenuGroup>
          {items.map((item) => (
            <DropdownMenuItem key={item.key} onSelect={() => onSelect(item.key)}>
              {item.label}
            </DropdownMenuItem>
          ))}
        </DropdownMenuGroup>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

export interface SearchFilterProps {
  search: string;
  onSearchChange(text: string): void;
  status: LibraryStatusFilter;
  onStatusChange(key: LibraryStatusFilter): void;
}

export function SearchFilter({ search, onSearchChange, status, onStatusChange }: SearchFilterProps) {
  return (
    <div className="flex items-center gap-2">
      <input
        type="search"
        placeholder="Search"
        aria-label="Search"
        value={search}
        onChange={(event) => onSearchChange(event.target.value)}
        className="w-full max-w-[250px] rounded-full border border-gray-500 bg-transparent px-4 py-2 text-sm outline-none"
      />
      <CustomDD items={statusItems} selected={status} onSelect={onStatusChange} />
    </div>
  );
}
