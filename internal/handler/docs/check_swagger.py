#!/usr/bin/env python3
"""Checks the API document and its page against the interface they describe.

Usage: check_swagger.py <swagger.json> <swaggerui.html>
The document must be strict JSON (no duplicate keys, no NaN), laid out with two blanks per level
and string lists on one line, and describe exactly the operations, schemas and tags below.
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


STR, INT = "string", "integer"
VERSION_PROPS = [("version", STR), ("build_time", STR), ("git_commit", STR),
                 ("go_version", STR), ("platform", STR), ("status", STR)]
UPDATE_REQ = [("device_id", STR), ("auth_key", STR)]
UPDATE_RESP = [("status", STR), ("error_code", INT), ("msg", STR)]
TEMP_REQ = [("agent_id", STR), ("device_id", STR), ("data", STR)]
TEMP_RESP = [("status", STR), ("error_code", INT), ("data", STR), ("msg", STR)]

# path, method, tag, summary, description, body schema (props, required) or None,
# responses: code -> (description, props or None)
OPERATIONS = [
    ("/version", "get", "System", "Get service version information",
     "Returns detailed version and build information of the Ardvel", None,
     {"200": ("Version information retrieved successfully", VERSION_PROPS)}),
    ("/account/update_auth_key", "post", "Authentication", "Update device authentication key",
     "Updates or sets the authentication key for a specific device", (UPDATE_REQ, ["device_id", "auth_key"]),
     {"200": ("Authentication key updated successfully", UPDATE_RESP),
      "400": ("Bad request - invalid parameters", None),
      "500": ("Internal server error", None)}),
    ("/account/get_temporary_auth_key", "post", "Authentication", "Get temporary authentication key",
     "Retrieves a temporary authentication key for a device", (TEMP_REQ, ["agent_id", "device_id"]),
     {"200": ("Temporary authentication key retrieved successfully", TEMP_RESP),
      "400": ("Bad request - invalid parameters", None),
      "404": ("Device not found", None),
      "500": ("Internal server error", None)}),
]

DEFINITIONS = [
    ("UpdateAuthKeyReq", UPDATE_REQ, ["device_id", "auth_key"]),
    ("UpdateAuthKeyResp", UPDATE_RESP, None),
    ("GetTemporaryAuthKeyReq", TEMP_REQ, ["agent_id", "device_id"]),
    ("GetTemporaryAuthKeyResp", TEMP_RESP, None),
    ("VersionResp", VERSION_PROPS, None),
]

# Examples the interface fixes; every other property carries a placeholder.
FIXED_EXAMPLES = {
    ("/version", "version"): "1.0.1",
    ("/version", "platform"): "darwin/amd64",
    ("/version", "status"): "running",
    ("/account/update_auth_key", "status"): "success",
    ("/account/update_auth_key", "error_code"): 0,
    ("/account/get_temporary_auth_key", "status"): "success",
    ("/account/get_temporary_auth_key", "error_code"): 0,
}


def check_schema(where, schema, props, required, with_examples, path=None):
    check(schema.get("type") == "object", f"{where}: type is not object")
    got = schema.get("properties", {})
    check([(k, v.get("type")) for k, v in got.items()] == props,
          f"{where}: properties {[(k, v.get('type')) for k, v in got.items()]}, want {props}")
    check(schema.get("required") == required, f"{where}: required {schema.get('required')}, want {required}")
    check(set(schema) <= {"type", "required", "properties"}, f"{where}: unexpected members {list(schema)}")
    for name, prop in got.items():
        check(isinstance(prop.get("description"), str) and prop["description"].strip() != "",
              f"{where}.{name}: no description")
        if not with_examples:
            check("example" not in prop, f"{where}.{name}: definitions carry no example")
            continue
        check("example" in prop, f"{where}.{name}: no example")
        want_type = {STR: str, INT: int}[prop.get("type")]
        check(type(prop.get("example")) is want_type, f"{where}.{name}: example of the wrong type")
        fixed = FIXED_EXAMPLES.get((path, name))
        if fixed is not None:
            check(prop.get("example") == fixed, f"{where}.{name}: example {prop.get('example')!r}, want {fixed!r}")


def check_document(text):
    doc = json.loads(text, object_pairs_hook=strict_pairs, parse_constant=reject_constant)
    check(list(doc) == ["swagger", "info", "host", "basePath", "schemes", "consumes", "produces",
                        "paths", "definitions", "tags"], f"top-level members {list(doc)}")
    check(doc["swagger"] == "2.0", "swagger is not 2.0")
    info = doc["info"]
    check(list(info) == ["title", "description", "version", "contact"], f"info members {list(info)}")
    check(info["title"] == "Ardvel API", "info.title")
    check(info["description"] == "Ardvel for authentication and device management", "info.description")
    check(info["version"] == "1.0.1", "info.version")
    contact = info["contact"]
    check(list(contact) == ["name", "email"] and contact["name"].strip() != "", f"info.contact {contact}")
    check(re.fullmatch(r"[^@\s]+@[^@\s]+\.[a-z]+", contact.get("email", "")) is not None, "info.contact.email")
    check(re.fullmatch(r"(localhost|127\.0\.0\.1):60000", doc["host"]) is not None, f"host {doc['host']}")
    check(doc["basePath"] == "/ardvel", "basePath")
    check(doc["schemes"] == ["http"], "schemes")
    check(doc["consumes"] == ["application/json"], "consumes")
    check(doc["produces"] == ["application/json"], "produces")

    paths = doc["paths"]
    check(list(paths) == [op[0] for op in OPERATIONS], f"paths {list(paths)}")
    for path, method, tag, summary, description, body, responses in OPERATIONS:
        item = paths.get(path, {})
        check(list(item) == [method], f"{path}: methods {list(item)}, want {[method]}")
        op = item.get(method, {})
        where = f"{method} {path}"
        check(op.get("tags") == [tag], f"{where}: tags {op.get('tags')}")
        check(op.get("summary") == summary, f"{where}: summary {op.get('summary')!r}")
        check(op.get("description") == description, f"{where}: description {op.get('description')!r}")
        want_members = ["tags", "summary", "description"] + (["parameters"] if body else []) + ["responses"]
        check(list(op) == want_members, f"{where}: members {list(op)}, want {want_members}")
        if body:
            params = op.get("parameters", [])
            check(len(params) == 1, f"{where}: {len(params)} parameters")
            p = params[0] if params else {}
            check((p.get("name"), p.get("in"), p.get("required")) == ("body", "body", True),
                  f"{where}: parameter {p.get('name')!r} in {p.get('in')!r} required {p.get('required')!r}")
            check_schema(f"{where} body", p.get("schema", {}), body[0], body[1], True, path)
        got = op.get("responses", {})
        check(list(got) == list(responses), f"{where}: responses {list(got)}, want {list(responses)}")
        for code, (desc, props) in responses.items():
            r = got.get(code, {})
            check(r.get("description") == desc, f"{where} {code}: description {r.get('description')!r}")
            if props is None:
                check("schema" not in r, f"{where} {code}: unexpected schema")
            else:
                check_schema(f"{where} {code}", r.get("schema", {}), props, None, True, path)
    temp_body = paths["/account/get_temporary_auth_key"]["post"]["parameters"][0]["schema"]
    check(temp_body["properties"]["data"]["description"] == "Additional data (optional)", "data description")

    defs = doc["definitions"]
    check(list(defs) == [d[0] for d in DEFINITIONS], f"definitions {list(defs)}")
    for name, props, required in DEFINITIONS:
        check_schema(f"definitions.{name}", defs.get(name, {}), props, required, False)
    check("$ref" not in text, "an operation refers to a definition")

    check(doc["tags"] == [
        {"name": "System", "description": "System information and status endpoints"},
        {"name": "Authentication", "description": "Authentication and key management endpoints"},
    ], f"tags {doc['tags']}")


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
        print("the API document and its page match the interface")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
