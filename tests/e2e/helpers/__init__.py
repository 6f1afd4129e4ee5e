"""What the end-to-end suites (tests/e2e/test_*.py) and the golden runner
(golden.py) share: running the binary (cvl), the local gateway (gateway),
terminals and shells (shell) and Debian roots (chroot). The suites import
these, never each other; the secret stores are tests/support/secret_session.py."""
