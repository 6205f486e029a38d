#!/usr/bin/python3
# smtp_sink.py PORT DIR: an SMTP server on 127.0.0.1:PORT for tests. STARTTLS is offered and
# required (DIR/cert.pem + DIR/key.pem), AUTH PLAIN/LOGIN is required after TLS, with the user
# mailer and the password mail-pass only. Message n is written to DIR/n.eml (as received) and
# DIR/n.json (the envelope, written last). Prints "smtp ready" once it listens; stops on SIGTERM.
import itertools, json, logging, os, pathlib, signal, ssl, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, out = int(sys.argv[1]), pathlib.Path(sys.argv[2])
ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(out / "cert.pem", out / "key.pem")
seq = itertools.count(1)
logging.getLogger("mail.log").setLevel(logging.ERROR)


def authenticator(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and (data.login, data.password) == (b"mailer", b"mail-pass")
    return AuthResult(success=ok, handled=False, auth_data=data.login if ok else None)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        n = next(seq)
        (out / f"{n}.eml").write_bytes(envelope.original_content)
        meta = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos, "tls": session.ssl is not None,
                "auth_user": session.auth_data.decode() if session.authenticated else None}
        (out / f"{n}.json.tmp").write_text(json.dumps(meta))
        os.rename(out / f"{n}.json.tmp", out / f"{n}.json")
        return "250 OK stored"


signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
c = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=ctx, require_starttls=True,
               authenticator=authenticator, auth_require_tls=True, auth_required=True)
c.start()
print("smtp ready", flush=True)
signal.sigwait({signal.SIGINT, signal.SIGTERM})
c.stop()
