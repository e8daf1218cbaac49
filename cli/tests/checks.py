"""What a whole-program test case raises when the program did not do what it should."""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s differs\n--- expected\n%s\n--- actual\n%s" % (what, expected, actual))
