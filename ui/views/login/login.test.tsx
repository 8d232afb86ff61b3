import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { delay, http, HttpResponse } from "msw";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { WEBSITE_URL } from "../../core/config";
import { clearProducerAuthSession, useAuthStore } from "../../core/session";
import { PORTAL, portalServer, usePortalServer } from "../../test/portal";
import { renderApp } from "../../test/renderApp";

// The realtime queue channel is not under test here; it must not reach for a
// portal on the machine's port 5002.
vi.mock("socket.io-client", () => ({
  io: () => ({ on: () => undefined, off: () => undefined, disconnect: () => undefined }),
}));

usePortalServer();

const producer = { fullName: "Ada Lumen", email: "ada@example.com" };
const LOGIN = `${PORTAL}/api/v3/producer/auth/login`;

/** Answers sign-in attempts in turn with the given answers, recording each body. */
function loginAnswers(...answers: Array<() => Response | Promise<Response>>) {
  const bodies: unknown[] = [];
  portalServer.use(
    http.post(LOGIN, async ({ request }) => {
      bodies.push(await request.json());
      const answer = answers[Math.min(bodies.length, answers.length) - 1]!;
      return answer();
    }),
    http.get(`${PORTAL}/api/v3/producer/auth/me`, () => HttpResponse.json({ producer })),
  );
  return bodies;
}

const accepted = () => HttpResponse.json({ token: "tok", producer });
const refused = () => HttpResponse.json({ msg: "Invalid email or password" }, { status: 401 });

beforeEach(() => {
  clearProducerAuthSession();
  // The signed-in screens reached after sign-in get empty answers.
  portalServer.use(http.all(`${PORTAL}/*`, () => HttpResponse.json({ items: [], total: 0 })));
});

async function openSignIn(path = "/login") {
  const user = userEvent.setup();
  const app = renderApp(path);
  await screen.findByRole("heading", { name: "Welcome back!" });
  return { user, app };
}

describe("sign-in page", () => {
  it("shows its texts, fields and the register link", async () => {
    await openSignIn();
    expect(screen.getByText("Please enter your email and password to continue")).toBeInTheDocument();
    expect(screen.getByLabelText("Email")).toMatchObject({
      type: "email",
      placeholder: "Enter your email",
      autocomplete: "email",
    });
    expect(screen.getByLabelText("Password")).toMatchObject({
      type: "password",
      placeholder: "Enter your password",
      autocomplete: "current-password",
    });
    expect(screen.getByText(/Dont Have an account\?/)).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Register" })).toHaveAttribute("href", WEBSITE_URL);
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("the eye toggle flips only the password between hidden and plain text, keeping the value", async () => {
    const { user } = await openSignIn();
    const password = screen.getByLabelText("Password");
    await user.type(password, "s3cret");
    await user.click(screen.getByRole("button", { name: "Show password" }));
    expect(password).toHaveAttribute("type", "text");
    expect(password).toHaveValue("s3cret");
    expect(screen.getByLabelText("Email")).toHaveAttribute("type", "email");
    await user.click(screen.getByRole("button", { name: "Hide password" }));
    expect(password).toHaveAttribute("type", "password");
    expect(password).toHaveValue("s3cret");
  });

  it("sends empty fields as empty strings and shows the portal's message, keeping the values", async () => {
    const bodies = loginAnswers(() => HttpResponse.json({ msg: "Email is required" }, { status: 400 }));
    const { user } = await openSignIn();
    await user.click(screen.getByRole("button", { name: "Login" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Email is required");
    expect(bodies).toEqual([{ email: "", password: "" }]);
  });

  it("Enter in the e-mail field signs in with the values as typed", async () => {
    const bodies = loginAnswers(refused);
    const { user } = await openSignIn();
    await user.type(screen.getByLabelText("Password"), " pw ");
    await user.type(screen.getByLabelText("Email"), "Ada@Example.COM{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent("Invalid email or password");
    expect(bodies).toEqual([{ email: "Ada@Example.COM", password: " pw " }]);
    expect(screen.getByLabelText("Email")).toHaveValue("Ada@Example.COM");
  });

  it("a failure without an answer shows the fixed text", async () => {
    loginAnswers(() => HttpResponse.error());
    const { user } = await openSignIn();
    await user.click(screen.getByRole("button", { name: "Login" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Login failed. Please try again.");
  });

  it("a failure then a success: busy without the old error, then on to the target", async () => {
    loginAnswers(refused, async () => {
      await delay(50);
      return accepted();
    });
    const { user, app } = await openSignIn("/login?redirect=%2Fuploads%2Fnew-upload");
    await user.click(screen.getByRole("button", { name: "Login" }));
    await screen.findByRole("alert");

    await user.click(screen.getByRole("button", { name: "Login" }));
    const busy = await screen.findByRole("button", { name: "Signing in…" });
    expect(busy).toBeDisabled();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();

    await app.screenShown("/uploads/new-upload");
    expect(useAuthStore.getState()).toMatchObject({ authToken: "tok", producer, isAuthenticated: true });
  });

  it.each([
    { redirect: "//evil.example", expected: "/uploads/dashboard" },
    { redirect: "uploads/new-upload", expected: "/uploads/dashboard" },
  ])("after sign-in, a redirect of $redirect is ignored", async ({ redirect, expected }) => {
    loginAnswers(accepted);
    const { user, app } = await openSignIn(`/login?redirect=${encodeURIComponent(redirect)}`);
    await user.click(screen.getByRole("button", { name: "Login" }));
    await waitFor(() => expect(app.location().pathname).toBe(expected));
  });
});

describe("welcome page", () => {
  it("shows its content and Continue leads to sign-in without a redirect, then to the dashboard", async () => {
    loginAnswers(accepted);
    const user = userEvent.setup();
    const app = renderApp("/");
    expect(await screen.findByRole("heading", { name: "Cinavo USA Video Uploader" })).toBeInTheDocument();
    expect(screen.getByRole("img", { name: "Cinavo USA" })).toBeInTheDocument();
    expect(screen.getAllByRole("article").map((card) => card.querySelector("h2")?.textContent)).toEqual([
      "Upload Video",
      "Compress & Optimize Video",
      "Network Optimized",
      "Store Safely",
    ]);
    expect(screen.getAllByText("Stored for a period of 30 days")).toHaveLength(2);
    expect(screen.getByRole("heading", { name: "Done have an account?" })).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Cinavo USA" })).toHaveAttribute("href", WEBSITE_URL);

    await user.click(screen.getByRole("link", { name: "Continue" }));
    await screen.findByRole("heading", { name: "Welcome back!" });
    expect(app.location()).toMatchObject({ pathname: "/login", search: {} });

    await user.click(screen.getByRole("button", { name: "Login" }));
    await app.screenShown("/uploads/dashboard");
  });
});
