// Temporary stand-in for talusctl serve-page while it is not on main.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

const port = Number(process.argv[2]);
const roots = [path.resolve(import.meta.dirname, '../../assets'), process.env.PAGE_EXTRA].filter(Boolean);
const types = { html: 'text/html; charset=utf-8', css: 'text/css; charset=utf-8', js: 'text/javascript; charset=utf-8',
  svg: 'image/svg+xml', mp4: 'video/mp4', webp: 'image/webp', woff2: 'font/woff2' };
const site = process.env.TALUS_SITE_URL;
const telegram = process.env.TALUS_TELEGRAM_URL;
const server = http.createServer((request, response) => {
  const name = new URL(request.url, 'http://x').pathname.replace(/^\/+/, '');
  const headers = { 'Content-Security-Policy': "default-src 'self'", 'Accept-Ranges': 'bytes' };
  for (const root of roots) {
    const file = path.join(root, name);
    if (name && fs.existsSync(file) && fs.statSync(file).isFile()) {
      let body = fs.readFileSync(file);
      if (name === 'index.html') {
        body = Buffer.from(body.toString().replaceAll('@TALUS_SITE_URL@', site).replaceAll('@TALUS_SITE_DOMAIN@', new URL(site).host).replaceAll('@TALUS_TELEGRAM_URL@', telegram));
      }
      response.writeHead(200, { ...headers, 'Content-Type': types[path.extname(name).slice(1)] });
      response.end(body);
      return;
    }
  }
  response.writeHead(404, { ...headers, 'Content-Type': 'text/plain' });
  response.end();
});
server.listen(port, '127.0.0.1', () => console.log(`http://127.0.0.1:${server.address().port}/index.html`));
