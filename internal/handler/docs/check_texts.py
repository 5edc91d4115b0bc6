#!/usr/bin/env python3
"""Checks the form of the API document and the structure of its page.

Usage: check_texts.py <swagger.json> <swaggerui.html>
The document must be strict JSON (no duplicate keys, no NaN), laid out with two blanks per level
and string lists on one line; its content is checked by swaggerdocument_test.cpp. The page must
hold its parts in order, load Swagger UI 5.10.5 and configure it as the service expects.
"""
import html.parser
import json
import re
import sys

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)


def strict_pairs(pairs):
    keys = [k for k, _ in pairs]
    dup = {k for k in keys if keys.count(k) > 1}
    if dup:
        raise ValueError(f"duplicate keys {sorted(dup)}")
    return dict(pairs)


def reject_constant(name):
    raise ValueError(f"{name} is not JSON")


def check_document(text):
    """Strict JSON: no duplicate keys (a lenient reader would keep only one) and no NaN."""
    try:
        json.loads(text, object_pairs_hook=strict_pairs, parse_constant=reject_constant)
    except ValueError as err:
        check(False, f"the document is not strict JSON: {err}")


def check_layout(text):
    """Two blanks per nesting level; lists of strings on one line."""
    depth = 0
    for number, line in enumerate(text.split("\n"), 1):
        stripped = line.lstrip(" ")
        check("\t" not in line, f"line {number}: tab")
        level = depth - 1 if stripped[:1] in "]}" else depth
        check(len(line) - len(stripped) == 2 * level, f"line {number}: indented {len(line) - len(stripped)}, want {2 * level}")
        check(re.fullmatch(r'"(?:[^"\\]|\\.)*",?', stripped) is None, f"line {number}: a list item on its own line")
        bare = re.sub(r'"(?:[^"\\]|\\.)*"', '""', line)
        depth += bare.count("{") + bare.count("[") - bare.count("}") - bare.count("]")
    check(depth == 0, "unbalanced brackets")


class PageParser(html.parser.HTMLParser):
    """Collects the page's landmarks in document order."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.landmarks = []
        self.title = ""
        self.html_lang = None
        self.viewport = None
        self.text = []
        self._in = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        classes = (a.get("class") or "").split()
        if tag == "html":
            self.html_lang = a.get("lang")
        elif tag == "meta" and a.get("name") == "viewport":
            self.viewport = a.get("content")
        elif tag == "link" and a.get("rel") == "stylesheet":
            self.landmarks.append(("stylesheet", a.get("href")))
        elif tag == "style":
            self.landmarks.append(("style", None))
        elif tag == "div" and ("header" in classes or "info-card" in classes):
            self.landmarks.append((classes[0], None))
        elif tag == "div" and "endpoint-card" in classes:
            self.landmarks.append(("endpoint-card", None))
        elif tag == "span" and "method-badge" in classes:
            self._in = "badge"
        elif tag == "div" and a.get("id") == "swagger-ui":
            self.landmarks.append(("swagger-ui", None))
        elif tag == "script":
            self.landmarks.append(("script", a.get("src")))
        elif tag == "title":
            self._in = "title"

    def handle_endtag(self, tag):
        self._in = None

    def handle_data(self, data):
        if self._in == "title":
            self.title += data
        elif self._in == "badge":
            self.landmarks.append(("badge", data.strip()))
        self.text.append(data)


def check_page(text):
    check(text.startswith("<!DOCTYPE html>"), "the page is not an HTML5 document")
    p = PageParser()
    p.feed(text)
    p.close()
    check(p.html_lang == "en", f"lang {p.html_lang!r}")
    check(p.viewport is not None and "width=device-width" in p.viewport, f"viewport {p.viewport!r}")
    check(p.title == "Ardvel API Documentation", f"title {p.title!r}")
    cdn = r"https://[^\"]+swagger-ui-dist@5\.10\.5/"
    kinds = [k for k, _ in p.landmarks if k != "badge"]
    check(kinds == ["stylesheet", "style", "header", "info-card", "endpoint-card", "endpoint-card",
                    "endpoint-card", "swagger-ui", "script", "script", "script"], f"page structure {kinds}")
    srcs = [v for k, v in p.landmarks if k in ("stylesheet", "script")]
    check(len(srcs) == 4 and re.fullmatch(cdn + "swagger-ui.css", srcs[0] or "") is not None, "stylesheet URL")
    if len(srcs) == 4:
        check(re.fullmatch(cdn + "swagger-ui-bundle.js", srcs[1] or "") is not None, "bundle script URL")
        check(re.fullmatch(cdn + "swagger-ui-standalone-preset.js", srcs[2] or "") is not None, "preset script URL")
        check(srcs[3] is None, "the last script is not inline")
    badges = [v for k, v in p.landmarks if k == "badge"]
    check(badges == ["GET", "POST", "POST"], f"method badges {badges}")
    body = "".join(p.text)
    for s in ["Ardvel API", "Authentication and Device Management Service", "\U0001F680 Quick Start"]:
        check(s in body, f"page text {s!r} missing")
    curls = re.findall(r"curl[^\n]*?(http://[^\s<]+)", text)
    check(curls == ["http://localhost:60000/ardvel/version",
                    "http://localhost:60000/ardvel/account/update_auth_key",
                    "http://localhost:60000/ardvel/account/get_temporary_auth_key"], f"curl examples {curls}")
    check(text.count('-H "Content-Type: application/json"') == 2, "POST examples without the JSON header")
    script = text[text.rfind("<script>"):]
    for s in ['url: "/ardvel/docs/swagger"', 'dom_id: "#swagger-ui"', "deepLinking: true",
              "SwaggerUIBundle.presets.apis", "SwaggerUIStandalonePreset", "SwaggerUIBundle.plugins.DownloadUrl",
              'layout: "StandaloneLayout"', "defaultModelExpandDepth: 2", "defaultModelsExpandDepth: 2",
              "tryItOutEnabled: true", "displayRequestDuration: true", 'docExpansion: "list"',
              'operationsSorter: "alpha"', 'tagsSorter: "alpha"', "filter: true",
              'supportedSubmitMethods: ["get", "post", "put", "delete", "patch"]',
              'console.log("Swagger UI loaded successfully")', 'console.log("Response:", response)',
              "window.onload", 'document.createElement("style")']:
        check(s in script, f"inline script lacks {s!r}")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        document = f.read().decode("utf-8")
    with open(sys.argv[2], "rb") as f:
        page = f.read().decode("utf-8")
    check_document(document)
    check_layout(document)
    check_page(page)
    for failure in FAILURES:
        print("FAIL:", failure)
    if not FAILURES:
        print("the API document and its page have the expected form")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
