#!/usr/bin/python3
# A Windows host's WinRM service for the tests: WS-Management over HTTPS on 127.0.0.1.
#
#   wsman-fake.py PORT DIR      (DIR holds cert.pem and key.pem; requests are logged to DIR/requests.jsonl)
#
# Environment: WSMAN_USER, WSMAN_PASSWORD (Basic), WSMAN_NT_HASH (hex MD4 of the UTF-16LE password,
# for NTLMv2, which is checked here), WSMAN_IDLE_SECONDS (how long a Receive waits for output before
# it answers the OperationTimeout fault, as Windows does; default 1).
#
# It answers the shell operations Create, Command, Receive, Signal and Delete. A command line
# "pwsh.exe ... -EncodedCommand <base64 of UTF-16LE>" runs the decoded text through a tiny
# PowerShell interpreter: "$env:NAME = '...'" lines, then either the text itself or the body of
# "Invoke-Command -ScriptBlock { ... }", as statements separated by ";" or new lines:
#   Write-Output X      X and "\r\n" on stdout (also "echo X")   Write-Error X   X and "\r\n" on stderr
#   exit N              the exit code                 hostname        "FAKEHOST"
#   Start-Sleep N       never ends by itself: the command runs until it is signalled
# where X is 'single quoted' (a doubled quote stands for one; the four typographic single quotes
# count as quotes), "double quoted" (with $env:NAME expanded), $env:NAME or ('c' * N).
# Anything else ends the command with an error on stderr and exit code 1, as PowerShell would.
import base64, hmac, json, os, re, ssl, struct, sys, threading, time, uuid, xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

USER, PASSWORD = os.environ["WSMAN_USER"], os.environ["WSMAN_PASSWORD"]
NT_HASH = bytes.fromhex(os.environ["WSMAN_NT_HASH"])
IDLE = float(os.environ.get("WSMAN_IDLE_SECONDS", "1"))
DOMAIN = "FAKEDOM"
NS = {"s": "http://www.w3.org/2003/05/soap-envelope", "a": "http://schemas.xmlsoap.org/ws/2004/08/addressing",
      "w": "http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd", "rsp": "http://schemas.microsoft.com/wbem/wsman/1/windows/shell"}
SHELL, XFER = NS["rsp"], "http://schemas.xmlsoap.org/ws/2004/09/transfer"
CHUNK = 16384  # the most output of one stream in one Receive answer
port, out = int(sys.argv[1]), sys.argv[2]
lock = threading.Lock()
shells = {}    # shell id -> set of command ids
commands = {}  # command id -> Command


# --- The tiny PowerShell --------------------------------------------------------------------

QUOTES = "'\u2018\u2019\u201a\u201b"


class ScriptError(Exception):
    pass


def single_quoted(text, i):
    """The string that starts after the quote at text[i - 1]; gives (value, index after it)."""
    value = []
    while i < len(text):
        if text[i] in QUOTES:
            if i + 1 < len(text) and text[i + 1] in QUOTES:
                value.append(text[i + 1])
                i += 2
                continue
            return "".join(value), i + 1
        value.append(text[i])
        i += 1
    raise ScriptError("The string is missing the terminator: '.")


def expression(text, env):
    text = text.strip()
    if text and text[0] in QUOTES:
        value, end = single_quoted(text, 1)
        if text[end:].strip():
            raise ScriptError(f"Unexpected token '{text[end:].strip()}' in expression or statement.")
        return value
    m = re.fullmatch(r'"([^"`$]*(?:\$env:\w+[^"`$]*)*)"', text)
    if m:
        return re.sub(r"\$env:(\w+)", lambda v: env.get(v.group(1), ""), m.group(1))
    m = re.fullmatch(r"\$env:(\w+)", text)
    if m:
        return env.get(m.group(1), "")
    m = re.fullmatch(r"\(\s*'(.)'\s*\*\s*(\d+)\s*\)", text)
    if m:
        return m.group(1) * int(m.group(2))
    if re.fullmatch(r"[\w.\-]+", text):
        return text
    raise ScriptError(f"Unexpected token '{text}' in expression or statement.")


def statements(text):
    """Splits at ";" and new lines outside quotes."""
    parts, current, i = [], [], 0
    while i < len(text):
        c = text[i]
        if c in QUOTES:
            _, end = single_quoted(text, i + 1)
            current.append(text[i:end])
            i = end
            continue
        if c == '"':
            end = text.find('"', i + 1)
            if end < 0:
                raise ScriptError('The string is missing the terminator: ".')
            current.append(text[i:end + 1])
            i = end + 1
            continue
        if c in ";\n":
            parts.append("".join(current))
            current = []
        else:
            current.append(c)
        i += 1
    parts.append("".join(current))
    return [p.strip() for p in parts if p.strip()]


def run_script(script):
    """Gives (stdout, stderr, exit code or None when the script runs until it is signalled)."""
    env, stdout, stderr = {}, [], []
    body = script
    try:
        while True:  # the "$env:" lines in front
            m = re.match(r"\$env:(\w+) = '", body)
            if not m:
                break
            value, end = single_quoted(body, m.end())
            if not body.startswith("\n", end):
                raise ScriptError("Unexpected token after the string.")
            env[m.group(1)] = value
            body = body[end + 1:]
        m = re.fullmatch(r"Invoke-Command -ScriptBlock \{ (.*) \}", body, re.S)
        if m:
            body = m.group(1)
        for statement in statements(body):
            word, _, rest = statement.partition(" ")
            word = word.lower()
            if word in ("write-output", "echo"):  # echo: its alias
                stdout.append(expression(rest, env) + "\r\n")
            elif word == "write-error":
                stderr.append(expression(rest, env) + "\r\n")
            elif word == "exit":
                return "".join(stdout), "".join(stderr), int(rest)
            elif word == "hostname" and not rest:
                stdout.append("FAKEHOST\r\n")
            elif word == "start-sleep":
                return "".join(stdout), "".join(stderr), None
            else:
                raise ScriptError(f"The term '{statement.split()[0]}' is not recognized as a name of a cmdlet, "
                                  "function, script file, or executable program.")
    except ScriptError as e:
        stderr.append(f"{e}\r\n")
        return "".join(stdout), "".join(stderr), 1
    return "".join(stdout), "".join(stderr), 0


class Command:
    def __init__(self, script):
        stdout, stderr, self.exit_code = run_script(script)
        self.pending = {"stdout": stdout.encode(), "stderr": stderr.encode()}
        self.signalled = threading.Event()


# --- NTLM (the acceptor side: NTLMv2 only) --------------------------------------------------

def ntlm_challenge(server_challenge):
    ts = struct.pack("<Q", int((time.time() + 11644473600) * 10**7))
    av = lambda t, v: struct.pack("<HH", t, len(v)) + v
    u = lambda s: s.encode("utf-16-le")
    info = av(2, u(DOMAIN)) + av(1, u("FAKEHOST")) + av(4, u("fake.test")) + av(3, u("fakehost.fake.test")) + av(7, ts) + av(0, b"")
    target, flags = u(DOMAIN), 0x1 | 0x4 | 0x200 | 0x8000 | 0x10000 | 0x80000 | 0x800000 | 0x20000000 | 0x80000000
    return (b"NTLMSSP\0" + struct.pack("<IHHII", 2, len(target), len(target), 48, flags) + server_challenge + b"\0" * 8
            + struct.pack("<HHI", len(info), len(info), 48 + len(target)) + target + info)


def ntlm_verify(msg3, server_challenge):
    field = lambda off: msg3[struct.unpack_from("<I", msg3, off + 4)[0]:][:struct.unpack_from("<H", msg3, off)[0]]
    try:
        nt, dom, user = field(20), field(28).decode("utf-16-le"), field(36).decode("utf-16-le")
    except (struct.error, UnicodeDecodeError):
        return False
    if msg3[:12] != b"NTLMSSP\0\3\0\0\0" or len(nt) <= 24 or user.lower() != USER.lower():
        return False
    ntowfv2 = hmac.new(NT_HASH, (user.upper() + dom).encode("utf-16-le"), "md5").digest()
    proof = hmac.new(ntowfv2, server_challenge + nt[16:], "md5").digest()
    return hmac.compare_digest(proof, nt[:16])


# --- WS-Management --------------------------------------------------------------------------

def envelope(action, relates_to, body):
    return (f'<s:Envelope xmlns:s="{NS["s"]}" xmlns:a="{NS["a"]}" xmlns:w="{NS["w"]}" xmlns:rsp="{NS["rsp"]}"><s:Header>'
            f'<a:Action>{action}</a:Action><a:MessageID>uuid:{uuid.uuid4()}</a:MessageID>'
            f'<a:RelatesTo>{relates_to}</a:RelatesTo></s:Header><s:Body>{body}</s:Body></s:Envelope>').encode()


def fault(relates_to, subcode, text, code):
    return envelope("http://schemas.dmtf.org/wbem/wsman/1/wsman/fault", relates_to,
                    f'<s:Fault><s:Code><s:Value>s:Receiver</s:Value><s:Subcode><s:Value>w:{subcode}</s:Value></s:Subcode>'
                    f'</s:Code><s:Reason><s:Text xml:lang="en-US">{text}</s:Text></s:Reason><s:Detail>'
                    f'<f:WSManFault xmlns:f="http://schemas.microsoft.com/wbem/wsman/1/wsmanfault" Code="{code}" '
                    f'Machine="fakehost"><f:Message>{text}</f:Message></f:WSManFault></s:Detail></s:Fault>')


class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive: NTLM authenticates the connection
    authed, challenge = False, None

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Type", "application/soap+xml;charset=UTF-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        scheme, _, token = (self.headers.get("Authorization") or "").partition(" ")
        if scheme == "Basic":
            self.authed = "basic" if base64.b64decode(token) == f"{USER}:{PASSWORD}".encode() else False
        elif scheme in ("NTLM", "Negotiate") and token:
            msg = base64.b64decode(token)
            if len(msg) > 8 and msg[8] == 1:
                self.challenge = os.urandom(8)
                return self.reply(401, headers=[("WWW-Authenticate", f"{scheme} " + base64.b64encode(ntlm_challenge(self.challenge)).decode())])
            self.authed = "ntlm" if len(msg) > 8 and msg[8] == 3 and self.challenge and ntlm_verify(msg, self.challenge) else False
        if not self.authed:
            self.log({"auth": False})
            return self.reply(401, headers=[("WWW-Authenticate", "Negotiate"), ("WWW-Authenticate", "NTLM"),
                                            ("WWW-Authenticate", 'Basic realm="WSMAN"')])
        root = ET.fromstring(body)
        action = root.findtext("s:Header/a:Action", namespaces=NS)
        mid = root.findtext("s:Header/a:MessageID", namespaces=NS)
        shell = root.findtext("s:Header/w:SelectorSet/w:Selector[@Name='ShellId']", namespaces=NS)
        entry = {"auth": self.authed, "action": action.rsplit("/", 1)[-1], "shell": shell,
                 "timeout": root.findtext("s:Header/w:OperationTimeout", namespaces=NS),
                 "locale": root.find("s:Header/w:Locale", NS).get("{http://www.w3.org/XML/1998/namespace}lang")}
        if action != f"{XFER}/Create" and shell not in shells:
            self.log(entry)
            return self.reply(500, fault(mid, "InvalidSelectors", f"The request for the Windows Remote Shell with ShellId {shell} "
                                         "failed because the shell was not found on the server.", "2150858843"))
        if action == f"{XFER}/Create":
            sid = str(uuid.uuid4()).upper()
            with lock:
                shells[sid] = set()
            resp = envelope(f"{XFER}/CreateResponse", mid, f'<x:ResourceCreated xmlns:x="{XFER}"><a:Address>https://127.0.0.1:{port}/wsman</a:Address>'
                            f'<a:ReferenceParameters><w:ResourceURI>{SHELL}/cmd</w:ResourceURI><w:SelectorSet><w:Selector Name="ShellId">{sid}</w:Selector>'
                            f'</w:SelectorSet></a:ReferenceParameters></x:ResourceCreated><rsp:Shell><rsp:ShellId>{sid}</rsp:ShellId></rsp:Shell>')
            entry["shell"] = sid
        elif action == f"{SHELL}/Command":
            cmd = root.findtext("s:Body/rsp:CommandLine/rsp:Command", namespaces=NS)
            args = [a.text for a in root.findall("s:Body/rsp:CommandLine/rsp:Arguments", NS)]
            m = re.search(r"-encodedcommand (\S+)", cmd or "", re.I)
            script = base64.b64decode(m.group(1)).decode("utf-16-le") if m else " ".join([cmd] + args)
            cid = str(uuid.uuid4()).upper()
            with lock:
                commands[cid] = Command(script)
                shells[shell].add(cid)
            entry.update(command=cmd, args=args, script=script, command_id=cid)
            resp = envelope(f"{SHELL}/CommandResponse", mid, f"<rsp:CommandResponse><rsp:CommandId>{cid}</rsp:CommandId></rsp:CommandResponse>")
        elif action == f"{SHELL}/Receive":
            cid = root.find("s:Body/rsp:Receive/rsp:DesiredStream", NS).get("CommandId")
            c = commands[cid]
            entry["command_id"] = cid
            if c.exit_code is None and not any(c.pending.values()) and not c.signalled.wait(IDLE):
                self.log(entry)
                return self.reply(500, fault(mid, "TimedOut", "The WS-Management service cannot complete the operation within "
                                             "the time specified in OperationTimeout.", "2150858793"))
            streams = ""
            for name in ("stdout", "stderr"):
                chunk, c.pending[name] = c.pending[name][:CHUNK], c.pending[name][CHUNK:]
                streams += f'<rsp:Stream Name="{name}" CommandId="{cid}">{base64.b64encode(chunk).decode()}</rsp:Stream>'
            if c.exit_code is None or any(c.pending.values()):
                state = f'<rsp:CommandState CommandId="{cid}" State="{SHELL}/CommandState/Running"/>'
            else:
                streams += "".join(f'<rsp:Stream Name="{n}" CommandId="{cid}" End="true"></rsp:Stream>' for n in ("stdout", "stderr"))
                state = (f'<rsp:CommandState CommandId="{cid}" State="{SHELL}/CommandState/Done">'
                         f'<rsp:ExitCode>{c.exit_code}</rsp:ExitCode></rsp:CommandState>')
            resp = envelope(f"{SHELL}/ReceiveResponse", mid, f"<rsp:ReceiveResponse>{streams}{state}</rsp:ReceiveResponse>")
        elif action == f"{SHELL}/Signal":
            cid = root.find("s:Body/rsp:Signal", NS).get("CommandId")
            entry.update(command_id=cid, code=root.findtext("s:Body/rsp:Signal/rsp:Code", namespaces=NS))
            if cid in commands:
                commands[cid].signalled.set()
            resp = envelope(f"{SHELL}/SignalResponse", mid, "<rsp:SignalResponse/>")
        elif action == f"{XFER}/Delete":
            with lock:
                for cid in shells.pop(shell, ()):
                    commands[cid].signalled.set()
            resp = envelope(f"{XFER}/DeleteResponse", mid, "")
        else:
            self.log(entry)
            return self.reply(500, fault(mid, "ActionNotSupported", "unsupported action", "2150858754"))
        self.log(entry)
        self.reply(200, resp)

    def log(self, entry):
        with lock, open(os.path.join(out, "requests.jsonl"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def log_message(self, *a):
        pass


ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(os.path.join(out, "cert.pem"), os.path.join(out, "key.pem"))
srv = ThreadingHTTPServer(("127.0.0.1", port), H)
srv.daemon_threads = True
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(f"wsman fake on https://127.0.0.1:{port}/wsman", flush=True)
srv.serve_forever()
