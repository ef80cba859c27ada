"""Whether a host name reaches this machine's loopback, as the benchmarks
and the tests that reach their stand-ins by name need it to."""

import ipaddress
import socket


def loopback_only(name):
    """`name` when the system resolver maps it to 127.0.0.1, and to loopback
    addresses alone, and None; else None and why not."""
    try:
        found = {info[4][0] for info in socket.getaddrinfo(name, None, type=socket.SOCK_STREAM)}
    except OSError as exc:
        return None, f"the host name {name!r} does not resolve ({exc})"
    if "127.0.0.1" not in found or not all(ipaddress.ip_address(a).is_loopback for a in found):
        return None, f"the host name {name!r} resolves to {', '.join(sorted(found))}, not to 127.0.0.1 alone"
    return name, None
