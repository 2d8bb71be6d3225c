#!/usr/bin/python3
"""Group members on an independent XMPP client (slixmpp): each signs in, announces itself,
writes its texts to the group's room and counts the group's texts it receives. Prints
"ready" once all are signed in and writes at once; when each has every text it expects (or
the time is up), one line per member: "member <name> distinct <n> copies <m>", and "done".

Arguments: host port ca-file domain room-jid appkey group-id texts-each expected-each
seconds name:password ..."""
import asyncio
import json
import logging
import ssl
import sys

from slixmpp import ClientXMPP


class Member(ClientXMPP):
    def __init__(self, jid, password, name, room, group_id, texts, ca_file):
        super().__init__(jid, password)
        self.name, self.room, self.group_id, self.texts = name, room, group_id, texts
        self.received = {}
        self.signed_in = asyncio.Event()
        self.ssl_context = ssl.create_default_context(cafile=ca_file)
        self.ssl_context.check_hostname = False
        self.add_event_handler("session_start", self.on_start)
        self.add_event_handler("message", self.on_group_message)

    async def on_start(self, _):
        self.send_presence()
        self.signed_in.set()

    def write_texts(self):
        for i in range(self.texts):
            text = "r-%s-%d" % (self.name, i)
            body = json.dumps({"from": self.name, "to": self.group_id,
                               "bodies": [{"type": "txt", "msg": text}]}, separators=(",", ":"))
            self.send_message(mto=self.room, mbody=body, mtype="groupchat")

    def on_group_message(self, msg):
        if msg["type"] != "groupchat" or msg["from"].bare != self.room:
            return
        try:
            bodies = json.loads(msg["body"]).get("bodies", [])
        except ValueError:
            return
        for b in bodies:
            text = b.get("msg", "")
            self.received[text] = self.received.get(text, 0) + 1


async def main(argv):
    host, port, ca_file, domain, room, appkey, group_id = argv[:7]
    texts, expected, seconds = int(argv[7]), int(argv[8]), float(argv[9])
    members = []
    for entry in argv[10:]:
        name, password = entry.split(":", 1)
        m = Member("%s_%s@%s" % (appkey, name, domain), password, name, room, group_id, texts, ca_file)
        m.connect(address=(host, int(port)), force_starttls=True, disable_starttls=False)
        members.append(m)
    loop = asyncio.get_event_loop()
    deadline = loop.time() + seconds
    await asyncio.wait_for(asyncio.gather(*(m.signed_in.wait() for m in members)), seconds)
    print("ready", flush=True)
    for m in members:
        m.write_texts()
    while loop.time() < deadline and any(len(m.received) < expected for m in members):
        await asyncio.sleep(0.05)
    for m in members:
        print("member %s distinct %d copies %d" % (m.name, len(m.received), sum(m.received.values())), flush=True)
        m.disconnect()
    print("done", flush=True)


if __name__ == "__main__":
    logging.basicConfig(level=logging.CRITICAL)
    asyncio.get_event_loop().run_until_complete(main(sys.argv[1:]))
