"""What a whole-program test case raises when the program did not do what it should."""
import base64
import json
import re


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s differs\n--- expected\n%s\n--- actual\n%s" % (what, expected, actual))


def exported_run(html):
    """The run a page made by `gridarena view --export` (or `run --page`) holds: its index of
    files with each file's gzip-compressed bytes in place of the element that holds them."""
    index = json.loads(re.search(r'<script type="application/json" id="embedded-run">(.*?)'
                                 r'</script>', html, re.S).group(1))

    def resolve(value):
        if isinstance(value, dict):
            return {k: resolve(v) for k, v in value.items()}
        if value is None:
            return None
        found = re.search(r'<script type="text/plain" id="%s">([A-Za-z0-9+/=]*)</script>'
                          % re.escape(value), html)
        return base64.b64decode(found.group(1))
    return resolve(index)

