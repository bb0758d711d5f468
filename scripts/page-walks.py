#!/usr/bin/env python3
"""Writes C++ that walks the pages (and items) of every paged operation of the clients installed
under the given include folder, so that compiling it instantiates each walk as a host would.

    scripts/page-walks.py <prefix>/include > walks.cpp     # prints the number of walks on stderr
"""

import glob
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "generator"))

from vexagen import model  # noqa: E402


def main():
    include = sys.argv[1]
    heads, body, walks = [], [], 0
    for path in sorted(glob.glob(os.path.join(ROOT, "generator", "models", "*.json"))):
        s = model.load(path)
        header = "vexa/%s/%s.h" % (s.include_dir, s.client_class)
        if not os.path.exists(os.path.join(include, header)):
            continue
        client = "Vexa::%s::%s" % (s.namespace, s.client_class)
        heads.append("#include <%s>" % header)
        for op in sorted((o for o in s.operations if o.pages is not None), key=lambda o: o.name):
            request = "Vexa::%s::Model::%s" % (s.namespace, op.request.name)
            heads.append("#include <vexa/%s/model/%s.h>" % (s.include_dir, op.request.name))
            body.append("    for (const auto& page : Host<%s>().%sPages(%s())) (void)page.IsSuccess();"
                        % (client, op.name, request))
            walks += 1
            if op.pages.items is not None:
                body += ["    {",
                         "        auto items = Host<%s>().%sItems(%s()).WithMaxPages(2);" % (client, op.name, request),
                         "        for (const auto& item : items) (void)&item;",
                         "        (void)items.Failed();",
                         "    }"]
    print("\n".join(heads))
    print()
    print("template <typename Client>")
    print("const Client& Host();")
    print()
    print("void WalkEveryPagedOperation() {")
    print("\n".join(body))
    print("}")
    print(walks, file=sys.stderr)


if __name__ == "__main__":
    main()
