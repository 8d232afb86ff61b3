import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { Avatar, AvatarFallback } from "./avatar";
import { Button } from "./button";
import { cn } from "./cn";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "./dialog";
import { Progress } from "./progress";

describe("shared elements", () => {
  it("a caller's class wins over a conflicting one of the element", () => {
    expect(cn("h-9 px-4 bg-primary", "h-12", undefined, false && "hidden")).toBe("px-4 bg-primary h-12");
    render(
      <Button variant="destructive" size="sm" className="h-20">
        Delete
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Delete" });
    expect(button.className).toContain("bg-destructive");
    expect(button.className).toContain("h-20");
    expect(button.className).not.toContain("h-8");
  });

  it("a button can lend its look to a link", () => {
    render(
      <Button asChild variant="link">
        <a href="#/x">Go</a>
      </Button>,
    );
    const link = screen.getByRole("link", { name: "Go" });
    expect(link.className).toContain("text-primary");
    expect(screen.queryByRole("button")).not.toBeInTheDocument();
  });

  it.each([
    [undefined, "translateX(-100%)"],
    [0, "translateX(-100%)"],
    [37.5, "translateX(-62.5%)"],
    [100, "translateX(-0%)"],
    [140, "translateX(-0%)"],
  ])("progress %s fills from the left", (value, transform) => {
    const { container } = render(<Progress value={value} />);
    expect(container.querySelector<HTMLElement>("[data-slot='progress-indicator']")?.style.transform).toBe(transform);
  });

  it("the avatar shows its fallback text", () => {
    render(
      <Avatar>
        <AvatarFallback>AL</AvatarFallback>
      </Avatar>,
    );
    expect(screen.getByText("AL")).toBeInTheDocument();
  });

  it("a dialog closes from its Close button and from Escape, unless it has no close button", async () => {
    const user = userEvent.setup();
    function Harness({ showCloseButton }: { showCloseButton: boolean }) {
      const [open, setOpen] = useState(true);
      return (
        <Dialog open={open} onOpenChange={setOpen}>
          <DialogContent showCloseButton={showCloseButton}>
            <DialogHeader>
              <DialogTitle>Delete film</DialogTitle>
              <DialogDescription>This cannot be undone.</DialogDescription>
            </DialogHeader>
            <DialogFooter>
              <Button>OK</Button>
            </DialogFooter>
          </DialogContent>
        </Dialog>
      );
    }
    const first = render(<Harness showCloseButton />);
    expect(screen.getByRole("dialog", { name: "Delete film" })).toHaveAccessibleDescription("This cannot be undone.");
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    first.unmount();

    render(<Harness showCloseButton={false} />);
    expect(screen.queryByRole("button", { name: "Close" })).not.toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });
});
