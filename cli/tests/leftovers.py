"""The processes a test left behind, found by a tag in their environment.

A test gives every program it runs the variable TAG_VARIABLE; whatever those programs start
inherits it, so the processes still alive afterwards can be found in /proc.
"""
import os
import signal

TAG_VARIABLE = "GRIDARENA_TEST_TAG"


def tagged_processes(tag):
    """The pids (as strings) of the live processes carrying the tag, this one aside.

    A zombie has already ended; it waits only for its parent to collect it, so it is not
    counted."""
    found = []
    needle = ("%s=%s" % (TAG_VARIABLE, tag)).encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if needle not in f.read():
                    continue
            with open("/proc/%s/stat" % pid) as f:
                # The state follows the command name, which is in parentheses and may hold any
                # character, ')' too.
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    found.append(pid)
        except OSError:
            pass
    return found


def kill_tagged_processes(tag):
    """Ends at once whatever a failed case left running."""
    for pid in tagged_processes(tag):
        try:
            os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass
