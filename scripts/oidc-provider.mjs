// The OpenID provider of the tests, on loopback: node oidc-provider.mjs PORT APPPORT
// One client (test-app / test-secret) whose redirect URI is http://127.0.0.1:APPPORT/oidc/callback;
// the development login form takes any login name with any password. Started by
// scripts/test-services.sh with the npm package oidc-provider 8.8.1 (the newest that runs on
// Debian 12's Node.js 18).
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import Provider from 'oidc-provider';

const port = Number(process.argv[2]);
const appPort = Number(process.argv[3]);
const issuer = `http://127.0.0.1:${port}`;

// An RS256 key made at each start; the JWKS endpoint publishes its public half.
const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
const jwk = { ...privateKey.export({ format: 'jwk' }), kid: 'test-rs256', use: 'sig', alg: 'RS256' };

const provider = new Provider(issuer, {
  clients: [{
    client_id: 'test-app',
    client_secret: 'test-secret',
    redirect_uris: [`http://127.0.0.1:${appPort}/oidc/callback`],
    response_types: ['code'],
    grant_types: ['authorization_code'],
  }],
  jwks: { keys: [jwk] },
  cookies: { keys: [randomBytes(16).toString('hex')] },
  features: { devInteractions: { enabled: true } },
  pkce: { required: () => false },
  conformIdTokenClaims: false,
  claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name'] },
  findAccount: (ctx, id) => ({
    accountId: id,
    claims: () => ({ sub: id, email: `${id}@example.test`, email_verified: true, name: `User ${id}` }),
  }),
});

const server = provider.listen(port, '127.0.0.1', () => console.log(`oidc provider ready at ${issuer}`));
for (const s of ['SIGINT', 'SIGTERM']) process.on(s, () => server.close(() => process.exit(0)));
