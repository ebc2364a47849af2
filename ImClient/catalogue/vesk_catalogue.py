"""Reads the own protocol's message catalogue (vesk_messages.tsv next to this
file). Shared by the build-time generator of the C++ registry and by the test
server, so that both speak from one table."""
import os
import re

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vesk_messages.tsv")

# Field type codes of the packet model: 0-4 the IMC codes, 5-8 the own protocol's.
TYPE_CODES = {"u32": 0, "lps": 1, "dict": 2, "bset": 3, "cset": 4,
              "uidl": 5, "search": 6, "complex": 7, "contactlist": 8}
CLIENT_USES = ("sends", "handles", "sends+handles", "neither", "nested")

_FIELD = re.compile(r"^([A-Za-z0-9_-]+):([a-z0-9]+)(?:\?([A-Za-z0-9_]+)([&=])(0x[0-9A-Fa-f]+|[0-9]+))?$")


class CatalogueError(Exception):
    pass


def parse_field(text, earlier, where):
    m = _FIELD.match(text)
    if not m:
        raise CatalogueError("%s: malformed field %r" % (where, text))
    name, type_name, cond, op, value = m.groups()
    if type_name not in TYPE_CODES:
        raise CatalogueError("%s: unknown field type %r" % (where, type_name))
    field = {"name": name, "type": type_name, "code": TYPE_CODES[type_name],
             "cond": cond or "", "value": 0, "mask": False}
    if cond:
        if earlier.get(cond) != "u32":
            raise CatalogueError("%s: condition on %r, which is no earlier u32 field" % (where, cond))
        field["value"] = int(value, 0)
        field["mask"] = op == "&"
    return field


def load(path=TABLE):
    """The entries in file order: dicts with type, name, client, registered, fields."""
    entries = []
    seen = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            where = "%s:%d" % (os.path.basename(path), number)
            cols = line.split("\t")
            if len(cols) != 5:
                raise CatalogueError("%s: %d columns instead of 5" % (where, len(cols)))
            type_text, name, client, registry, fields_text = cols
            msg_type = int(type_text, 16)
            if msg_type in seen:
                raise CatalogueError("%s: type %s twice" % (where, type_text))
            seen.add(msg_type)
            if client not in CLIENT_USES or registry not in ("yes", "no"):
                raise CatalogueError("%s: client %r, registry %r" % (where, client, registry))
            if not re.match(r"^VESK_[A-Z0-9_]+$", name):
                raise CatalogueError("%s: name %r" % (where, name))
            fields = []
            earlier = {}
            for text in ([] if fields_text == "-" else fields_text.split(" ")):
                field = parse_field(text, earlier, where)
                if field["name"] in earlier:
                    raise CatalogueError("%s: field %r twice" % (where, field["name"]))
                earlier[field["name"]] = field["type"]
                fields.append(field)
            entries.append({"type": msg_type, "name": name, "client": client,
                            "registered": registry == "yes", "fields": fields})
    return entries


def by_type(entries):
    return {e["type"]: e for e in entries}
