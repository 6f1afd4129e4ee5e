#!/usr/bin/python3
"""A scripted secret store on a private D-Bus bus, for the tests of src/secret.

usage: fake_secret_service.py ADDRESS SCRIPT LOG

Owns org.freedesktop.secrets on the bus at ADDRESS, prints "ready" once it
does, and appends one line per method call it receives to LOG:

    <member> <object path> <arguments as JSON>

and keeps its items, as they are after each change, in LOG.items: a JSON
object of "<service>/<username>" to secret.

SCRIPT is a JSON file; every key is optional:

    {
      "silent": false,          # true: never answer anything
      "unanswered": [...],      # members whose calls are logged but never
                                # answered ("Member" or "Member:username",
                                # the user the call's attributes name);
                                # true: every member
      "collections": [...],     # the Service's Collections property;
                                # null: reading it fails
      "unlock": {               # per object Unlock is asked for; an object
        "<path>": {             # not listed unlocks at once as itself
          "unlocked": [...],    # the first result of Unlock
          "prompt": PROMPT      # absent: no prompt ("/")
        }
      },
      "create_prompt": PROMPT,  # CreateItem answers with this prompt; the
                                # item is written once it completes, unless
                                # it is dismissed
      "create_prompts": {"<username>": PROMPT},  # the same, for one user
      "items": {"<path>": {"attributes": {...}, "secret": "..."}},
      "errors": {"<member>": ["<error name>", "<message>" or null]},
      "die_on": "<member>",     # the process exits, unanswered, as soon as
                                # that method is called (after logging it)
      "die_after": "<call>",    # the process exits, unanswered, once it has
                                # done that call ("Member" or
                                # "Member:username", as in "unanswered")
      "garbled": "<call>"       # the first such call is done and answered
    }                           # with a reply of the wrong type

    PROMPT = {
      "dismissed": bool,        # Completed's first argument
      "result": [...],          # Completed's second: a variant holding "ao"
      "emit": "after"           # when Completed is sent: "after" the reply to
    }                           # Prompt, "before" it, or "never"
"""

import json
import os
import sys
import time

import dbus
import dbus.exceptions
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

ROOT = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
SESSION = "org.freedesktop.Secret.Session"
PROMPT = "org.freedesktop.Secret.Prompt"
PROPERTIES = "org.freedesktop.DBus.Properties"


def plain(value):
    """dbus-python values as JSON-friendly ones (byte arrays as text)."""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).decode("utf-8", "surrogateescape")
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(int(b) for b in value).decode("utf-8", "surrogateescape")
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (int, float)):
        return value
    return str(value)


class Store(dbus.service.FallbackObject):
    """Every object under /org/freedesktop/secrets, told apart by its path."""

    def __init__(self, conn, script, log):
        super().__init__(conn, ROOT)
        self.script = script
        self.log = log
        self.items = {p: dict(v) for p, v in script.get("items", {}).items()}
        self.prompts = {}
        self.counter = 0
        self.dump_items()

    def dump_items(self):
        """The items as they are now, in LOG.items (replaced whole)."""
        shown = {"%s/%s" % (i["attributes"].get("service"), i["attributes"].get("username")): i.get("secret", "")
                 for _, i in sorted(self.items.items())}
        path = self.log.name + ".items"
        with open(path + ".new", "w", encoding="utf-8") as f:
            json.dump(shown, f, ensure_ascii=False, sort_keys=True)
        os.replace(path + ".new", path)

    def record(self, member, msg, signature, *args):
        path = msg.get_path()
        if (msg.get_signature() or "") != signature:
            raise dbus.exceptions.DBusException(
                "%s takes (%s), not (%s)" % (member, signature, msg.get_signature()),
                name="org.freedesktop.DBus.Error.InvalidArgs")
        self.log.write("%s %s %s\n" % (member, path, json.dumps(plain(list(args)), ensure_ascii=False)))
        self.log.flush()
        if self.script.get("die_on") == member:
            os._exit(0)  # gone mid-request: no reply, no goodbye
        err = self.script.get("errors", {}).get(member)
        if err:
            name, message = err
            if message is None:
                raise dbus.exceptions.DBusException(name=name)
            raise dbus.exceptions.DBusException(message, name=name)

    def next_path(self, kind):
        self.counter += 1
        return "%s/%s/%d" % (ROOT, kind, self.counter)

    def new_prompt(self, plan):
        path = self.next_path("prompt")
        self.prompts[path] = plan
        return dbus.ObjectPath(path)

    # --- properties --------------------------------------------------------

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v", path_keyword="path",
                          message_keyword="msg")
    def Get(self, iface, name, path, msg):
        self.record("Get", msg, "ss", iface, name)
        collections = self.script.get("collections", [ROOT + "/collection/login"])
        if path == ROOT and iface == SERVICE and name == "Collections" and collections is not None:
            return dbus.Array([dbus.ObjectPath(c) for c in collections], signature="o")
        raise dbus.exceptions.DBusException(
            "no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    # --- service -----------------------------------------------------------

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo", path_keyword="path",
                          message_keyword="msg")
    def OpenSession(self, algorithm, argument, path, msg):
        self.record("OpenSession", msg, "sv", algorithm, argument)
        return dbus.String("", variant_level=1), dbus.ObjectPath(self.next_path("session"))

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo", path_keyword="path",
                          message_keyword="msg")
    def Unlock(self, objects, path, msg):
        self.record("Unlock", msg, "ao", objects)
        plan = self.script.get("unlock", {}).get(str(objects[0]) if objects else "")
        if plan is None:
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")
        unlocked = dbus.Array([dbus.ObjectPath(p) for p in plan.get("unlocked", [])], signature="o")
        if "prompt" not in plan:
            return unlocked, dbus.ObjectPath("/")
        return unlocked, self.new_prompt(plan["prompt"])

    # --- collections ---------------------------------------------------------

    @dbus.service.method(COLLECTION, in_signature="a{ss}", out_signature="ao", path_keyword="path",
                          message_keyword="msg")
    def SearchItems(self, attributes, path, msg):
        self.record("SearchItems", msg, "a{ss}", attributes)
        wanted = {str(k): str(v) for k, v in attributes.items()}
        found = [p for p, item in sorted(self.items.items())
                 if all(item.get("attributes", {}).get(k) == v for k, v in wanted.items())]
        return dbus.Array([dbus.ObjectPath(p) for p in found], signature="o")

    # Its reply is typed by what it returns: "oo", or "s" when garbled.
    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature=None, path_keyword="path",
                          message_keyword="msg")
    def CreateItem(self, properties, secret, replace, path, msg):
        self.record("CreateItem", msg, "a{sv}(oayays)b", properties, secret, replace)
        attributes = plain(properties.get("org.freedesktop.Secret.Item.Attributes", {}))
        # With replace, an item of the same attributes gives way (keeping its path).
        same = [p for p, i in sorted(self.items.items()) if replace and i.get("attributes") == attributes]
        self.counter += 1
        item = same[0] if same else "%s/%d" % (path, 100 + self.counter)
        value = {"attributes": attributes, "secret": plain(secret[2])}
        call = "CreateItem:%s" % attributes.get("username")
        plan = self.script.get("create_prompts", {}).get(attributes.get("username"), self.script.get("create_prompt"))
        prompt = dbus.ObjectPath("/")
        if plan:
            prompt = self.new_prompt(dict(plan, write=(item, value)))
        else:
            self.items[item] = value
            self.dump_items()
        if self.script.get("die_after") in ("CreateItem", call):
            os._exit(0)  # done, but gone before the reply
        if self.script.get("garbled") in ("CreateItem", call):
            del self.script["garbled"]
            return dbus.String("garbled")
        return dbus.ObjectPath(item), prompt

    # --- items -----------------------------------------------------------------

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)", path_keyword="path",
                          message_keyword="msg")
    def GetSecret(self, session, path, msg):
        self.record("GetSecret", msg, "o", session)
        value = self.items.get(path, {}).get("secret", "").encode("utf-8", "surrogateescape")
        return (session, dbus.ByteArray(b""), dbus.ByteArray(value), "text/plain")

    # --- sessions ----------------------------------------------------------------

    @dbus.service.method(ITEM, in_signature="", out_signature="o", path_keyword="path", message_keyword="msg")
    def Delete(self, path, msg):
        self.record("Delete", msg, "")
        self.items.pop(path, None)
        self.dump_items()
        return dbus.ObjectPath("/")

    @dbus.service.method(SESSION, in_signature="", out_signature="", path_keyword="path",
                          message_keyword="msg")
    def Close(self, path, msg):
        self.record("Close", msg, "")

    # --- prompts -----------------------------------------------------------------

    @dbus.service.signal(PROMPT, signature="bv", rel_path_keyword="rel_path")
    def Completed(self, dismissed, result, rel_path=None):
        pass

    def complete(self, path, plan):
        # A write waiting for the prompt goes in unless the user said no.
        if "write" in plan and not plan.get("dismissed", False):
            item, value = plan["write"]
            self.items[item] = value
            self.dump_items()
        result = dbus.Array([dbus.ObjectPath(p) for p in plan.get("result", [])], signature="o")
        self.Completed(bool(plan.get("dismissed", False)), result, rel_path=path[len(ROOT):])
        return False

    @dbus.service.method(PROMPT, in_signature="s", out_signature="", path_keyword="path",
                          message_keyword="msg")
    def Prompt(self, window_id, path, msg):
        self.record("Prompt", msg, "s", window_id)
        plan = self.prompts.get(path)
        if plan is None:
            raise dbus.exceptions.DBusException(
                "no such prompt", name="org.freedesktop.DBus.Error.UnknownObject")
        emit = plan.get("emit", "after")
        if emit == "before":
            self.complete(path, plan)
        elif emit == "after":
            GLib.timeout_add(20, self.complete, path, plan)

    @dbus.service.method(PROMPT, in_signature="", out_signature="", path_keyword="path",
                          message_keyword="msg")
    def Dismiss(self, path, msg):
        self.record("Dismiss", msg, "")


def named_user(msg):
    """The username that a call's attributes name, if any."""
    for arg in msg.get_args_list():
        if isinstance(arg, dict):
            attributes = arg.get("org.freedesktop.Secret.Item.Attributes", arg)
            if isinstance(attributes, dict) and "username" in attributes:
                return str(attributes["username"])
    return None


def swallow(msg, members, log):
    """Logs a method call of `members` (True: any; "Member:username" for the
    calls naming that user) like Store.record, and leaves it unanswered."""
    if msg.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL or not (msg.get_path() or "").startswith(ROOT):
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    if members is not True and msg.get_member() not in members and \
            "%s:%s" % (msg.get_member(), named_user(msg)) not in members:
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    log.write("%s %s %s\n" % (msg.get_member(), msg.get_path(),
                               json.dumps(plain(msg.get_args_list()), ensure_ascii=False)))
    log.flush()
    return dbus.lowlevel.HANDLER_RESULT_HANDLED


def main():
    address, script_path, log_path = sys.argv[1:4]
    with open(script_path, encoding="utf-8") as f:
        script = json.load(f)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    conn = dbus.bus.BusConnection(address)
    log = open(log_path, "a", encoding="utf-8")
    store = Store(conn, script, log)
    name = dbus.service.BusName("org.freedesktop.secrets", conn, do_not_queue=True)
    if script.get("unanswered"):
        conn.add_message_filter(lambda c, msg: swallow(msg, script["unanswered"], log))
    print("ready", flush=True)
    if script.get("silent"):
        # Owns the name but never reads a message.
        while True:
            time.sleep(3600)
    GLib.MainLoop().run()
    del store, name


if __name__ == "__main__":
    main()
