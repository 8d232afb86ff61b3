import { useSearch } from "@tanstack/react-router";
import { useEffect, useState, type FormEvent } from "react";
import { ApiClientError } from "../../core/api";
import { WEBSITE_URL } from "../../core/config";
import { useProducerLogin } from "../../core/producerQueries";
import { useAuthStore } from "../../core/session";
import { EyeIcon, EyeOffIcon } from "../elements/icons";
import { SIGNED_IN_HOME } from "../shell/guards";
import { useNavigateToHref } from "../shell/navigation";
import { safeInternalRedirect } from "../shell/safeInternalRedirect";

export const LOGIN_FAILED_MESSAGE = "Login failed. Please try again.";

export function LoginPage() {
  return (
    <div className="mx-auto flex w-full max-w-md flex-1 flex-col items-center justify-center py-8">
      <LoginForm />
    </div>
  );
}

const inputClassName = "w-full rounded-md border border-gray-500/50 bg-transparent p-2 text-white outline-none";

export function LoginForm() {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [passwordRevealed, setPasswordRevealed] = useState(false);
  const [errorText, setErrorText] = useState("");
  const token = useAuthStore((state) => state.authToken);
  const search = useSearch({ strict: false }) as { redirect?: unknown };
  const target = safeInternalRedirect(search.redirect) ?? SIGNED_IN_HOME;
  const navigateToHref = useNavigateToHref();
  const login = useProducerLogin();

  // Whoever holds a session (just signed in, or arriving signed in) moves on.
  useEffect(() => {
    if (token) navigateToHref(target);
  }, [token, target, navigateToHref]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setErrorText("");
    // The values go as typed: the portal's answer decides what is valid.
    login.mutate(
      { email, password },
      {
        onSuccess: () => navigateToHref(target),
        onError: (error) => setErrorText(error instanceof ApiClientError ? error.message : LOGIN_FAILED_MESSAGE),
      },
    );
  };

  const shownError = errorText || (login.error instanceof ApiClientError ? login.error.message : "");

  return (
    <form onSubmit={submit} noValidate className="mt-20 flex w-full flex-col items-center">
      <div className="flex w-full flex-col gap-4 rounded-2xl border border-white/10 p-10">
        <div className="text-center">
          <h1 className="text-2xl font-bold">Welcome back!</h1>
          <p className="text-sm text-gray-400">Please enter your email and password to continue</p>
        </div>

        <div className="flex flex-col gap-1">
          <label htmlFor="login-email" className="text-base text-gray-400">
            Email
          </label>
          <input
            id="login-email"
            name="email"
            type="email"
            placeholder="Enter your email"
            autoComplete="email"
            value={email}
            onChange={(event) => setEmail(event.target.value)}
            className={inputClassName}
          />
        </div>

        <div className="flex flex-col gap-1">
          <label htmlFor="login-password" className="text-base text-gray-400">
            Password
          </label>
          <div className="relative">
            <input
              id="login-password"
              name="password"
              type={passwordRevealed ? "text" : "password"}
              placeholder="Enter your password"
              autoComplete="current-password"
              value={password}
              onChange={(event) => setPassword(event.target.value)}
              className={`${inputClassName} pr-12`}
            />
            <button
              type="button"
              onClick={() => setPasswordRevealed((revealed) => !revealed)}
              aria-label={passwordRevealed ? "Hide password" : "Show password"}
              className="absolute top-1/2 right-6 flex -translate-y-1/2 cursor-pointer items-center text-gray-400 hover:text-white"
            >
              {passwordRevealed ? <EyeIcon className="size-4" /> : <EyeOffIcon className="size-4" />}
            </button>
          </div>
        </div>

        {shownError ? (
          <p role="alert" className="text-sm text-red-400">
            {shownError}
          </p>
        ) : null}

        <p className="text-center text-xs text-gray-400">
          Dont Have an account?{" "}
          <a href={WEBSITE_URL} className="text-primary underline">
            Register
          </a>
        </p>
      </div>

      <button
        type="submit"
        disabled={login.isPending}
        className="btn-primary animate-buttonheartbeat mt-4 w-[90%] disabled:opacity-60"
      >
        {login.isPending ? "Signing in…" : "Login"}
      </button>
    </form>
  );
}
